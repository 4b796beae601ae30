# Type hints of the compiled module; the public names are re-exported and documented by qv2.
from qv2 import Profile as Profile, Transform as Transform
from qv2 import builtin_profiles as builtin_profiles, library_version as library_version
