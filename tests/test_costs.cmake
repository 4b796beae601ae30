# Read by ctest after the discovered tests: the longest tests (their seconds under the g++
# sanitizers, roughly) start first, so that at the end of a parallel run no processor waits for
# one that started late. A name no build has is passed over.
set(long_tests
    "ObjectHashes.EveryObjectOfTheRepositoryChainsIsUnchanged 80"
    "AllocationFailure.CreatingTransforms 20"
    "LutBuild.OutOfMemoryAnywhereFailsWithItsCodeOrChangesNothing 8"
    "Version4Colours.OutOfMemoryAtEveryAllocation 6"
    "ToolTest.TiffCompressionFollowsTheOptionOrTheInput 5")
foreach(entry IN LISTS long_tests)
  separate_arguments(entry)
  list(GET entry 0 name)
  list(GET entry 1 seconds)
  set_tests_properties(${name} PROPERTIES COST ${seconds})
endforeach()
