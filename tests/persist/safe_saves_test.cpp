// Every kind of save on a full disk: the design's code, and the target and an existing backup
// as they were, with no temporary left.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/heap.h"
#include "core/status.h"
#include "core/transform_list.h"
#include "core/transform_object.h"
#include "persist/device_link.h"
#include "persist/hardware_table.h"
#include "persist/transform_file.h"
#include "profile/profile.h"
#include "profile/tag_elements.h"
#include "qv2/api.h"
#include "support/file_helpers.h"

using namespace qv2;

namespace {

using Files = std::map<std::string, std::vector<u8>>;

// Maps each name to its full contents. Comparing two snapshots therefore shows a changed, a
// missing and an extra file alike, whatever order the directory is listed in.
Files Snapshot(const std::string &directory) {
    Files files;
    for (const std::string &name : Entries(directory))
        files[name] = ReadAll(directory + "/" + name);
    return files;
}

// A 3-to-4 wl08 of zeros: exportable as a transform file, a hardware table and a device link.
TransformHandle ZeroLut8() {
    // NewLut8 fills in the counts, offsets and total size, and only the bytes after the header are
    // cleared. The handle may be null, which the test checks.
    void *object = NewLut8(3, 4, 17);
    const TransformHeader &h = ObjectHeader(object);
    std::memset(static_cast<u8 *>(object) + TRANSFORM_HEADER_SIZE, 0,
                h.totalSize - TRANSFORM_HEADER_SIZE);
    return RegisterObject(object);
}

TEST(SafeSaves, FullDiskGivesCode5AndKeepsEveryFile) {
    SmallDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "a small file system needs the superuser";
    TransformHandle h = ZeroLut8();
    ASSERT_NE(h, nullptr);
    // The targets and backups are written while there is still room. Their one-byte contents
    // differ, so a backup overwritten with the old target would show.
    for (const char *name : {"t.qv2", "t.hlut", "t.icc", "p.icc"}) WriteAll(disk / name, {'o'});
    for (const char *name : {"t.icc.bak", "p.icc.bak"}) WriteAll(disk / name, {'b'});
    disk.Fill();
    // Taken after the disk is filled, so whatever Fill puts there belongs to the starting state.
    const Files before = Snapshot(disk.dir.path);

    struct Save {
        const char *what;
        std::function<u32()> run;
        // Tells which error variable the save reports through, since profiles keep theirs apart
        // from the transforms.
        bool profileLayer;
    };
    // The lambdas below capture these strings by reference, so they have to outlive the table.
    // new.icc does not exist yet, so even an empty file left under that name fails the comparison.
    const std::string qv2 = disk / "t.qv2", hlut = disk / "t.hlut", icc = disk / "t.icc",
                      fresh = disk / "new.icc", profile = disk / "p.icc";
    const Save saves[] = {
        {"transform file",
         [&] { return QV2SaveTransform(h, QV2_SOURCE_FILE, const_cast<char *>(qv2.c_str()), 0); },
         false},
        {"hardware table",
         [&] {
             return QV2SaveTransformToHW(h, QV2_SOURCE_FILE, const_cast<char *>(hlut.c_str()), 0,
                                         QV2_BYTE_ORDER_BIG_ENDIAN);
         },
         false},
        {"device link over a file",
         [&] { return QV2SaveTransformToIcc(h, QV2_LUT_MFT2, icc.c_str()); }, false},
        // A link that could not be written in full is a short write, not a missing file.
        {"new device link", [&] { return QV2SaveTransformToIcc(h, QV2_LUT_MFT1, fresh.c_str()); },
         false},
        {"profile at close",
         [&] {
             // A failed create or tag also returns 0, so only the error code tells it from a
             // failed write at close.
             ProfileHandle p = ProfileCreate(profile.c_str());
             const u32 white[3] = {0xF6D6, 0x10000, 0xD32D};
             if (p == nullptr || !SetXYZTag(p, Sig("wtpt"), white[0], white[1], white[2]))
                 return 0u;
             return ProfileClose(p);
         },
         true},
    };
    for (const Save &save : saves) {
        SCOPED_TRACE(save.what);
        // Both are cleared, so no code from an earlier save can pass for this one's.
        lastError = profileError = 0;
        EXPECT_EQ(save.run(), 0u);
        EXPECT_EQ(save.profileLayer ? profileError : lastError, QV2_ERR_FILE_DATA);
        // Compared after every save rather than once at the end, so the trace names the save that
        // left a change.
        EXPECT_EQ(Snapshot(disk.dir.path), before);
    }
    EXPECT_EQ(QV2DeleteTransform(h), 1u);
}

}  // namespace
