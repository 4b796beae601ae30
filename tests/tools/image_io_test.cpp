// The image writers take the caller's rows as read-only: what was written stays in the buffer
// and reads back the same from every lossless format.
#include "support/tool_fixture.h"

namespace tooltest {
namespace {

class ImageIo : public ToolFixture {};

TEST_F(ImageIo, WritersLeaveTheRowsTheyAreGiven) {
    struct Case {
        const char *file;
        uint32_t channels, bits;
        bool lossless;
    };
    const Case cases[] = {{"a.png", 3, 8, true},  {"b.png", 3, 16, true}, {"c.tif", 3, 8, true},
                          {"d.tif", 4, 16, true}, {"e.jpg", 3, 8, false}, {"f.jpg", 4, 8, false}};
    for (const Case &c : cases) {
        ImageInfo info;
        info.width = 31, info.height = 7, info.colourChannels = c.channels, info.bits = c.bits;
        const auto pixels = Chart(info);
        const auto copy = pixels;
        WriteImage(path(c.file), info, pixels);
        EXPECT_EQ(pixels, copy) << c.file;
        ImageInfo read;
        const auto back = ReadImage(path(c.file), read);
        if (c.lossless) {
            EXPECT_EQ(back, pixels) << c.file;
        }
        EXPECT_TRUE(ReadersAccept(path(c.file))) << c.file;
    }
}

}  // namespace
}  // namespace tooltest
