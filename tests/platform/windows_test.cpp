// Windows only: the DLL on its own, and what Windows' file system does differently from Linux
// (sharing modes, names in the ANSI code page, the path limit).
#if defined(_WIN32)
#include <gtest/gtest.h>
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "profile/profile_writer.h"
#include "qv2/api.h"
#include "support/file_helpers.h"

namespace {

std::string DataPath(const char *name) { return std::string(QV2_TEST_DATA) + "/" + name; }

// Converts what GetProcAddress gives to the function's own type.
template <typename Function>
Function Lookup(HMODULE dll, const char *name) {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(dll, name)));
}

// The library's DLL, loaded from beside the test program as any program would load it.
struct LoadedDll {
    HMODULE dll = LoadLibraryA("qv2.dll");
    ~LoadedDll() {
        if (dll != nullptr) FreeLibrary(dll);
    }
    std::string Path() const {
        char path[MAX_PATH] = {};
        GetModuleFileNameA(dll, path, MAX_PATH);
        return path;
    }
};

TEST(WindowsDll, LoadsOnItsOwnAndExportsEveryFunction) {
    LoadedDll loaded;
    // No compiler runtime is installed beside it: a DLL that needed one would not load.
    ASSERT_NE(loaded.dll, nullptr) << "LoadLibrary failed with " << GetLastError();
    std::ifstream list(QV2_EXPORTED_SYMBOLS);
    std::string name;
    // The list names the classic functions first, then the extensions after their heading.
    unsigned classic = 0;
    bool extensions = false;
    while (std::getline(list, name)) {
        if (name.rfind("# Extensions", 0) == 0) extensions = true;
        if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0]))) continue;
        EXPECT_NE(GetProcAddress(loaded.dll, name.c_str()), nullptr) << name;
        if (!extensions) ++classic;
    }
    EXPECT_EQ(classic, 47u);
    // Its state is its own and starts at zero, with nothing to initialise.
    const auto getVersion =
        Lookup<VersionRecord *(*)(VersionRecord *)>(loaded.dll, "QV2GetVersion");
    const auto getLastError = Lookup<uint32_t (*)()>(loaded.dll, "QV2GetLastError");
    ASSERT_TRUE(getVersion && getLastError);
    EXPECT_EQ(getLastError(), QV2_ERR_NONE);
    VersionRecord r{};
    EXPECT_EQ(getVersion(&r), &r);
    EXPECT_EQ(r.version, 0x02010002u);
    EXPECT_EQ(r.date, 20031205u);
}

TEST(WindowsDll, CarriesAVersionResource) {
    LoadedDll loaded;
    ASSERT_NE(loaded.dll, nullptr);
    const std::string path = loaded.Path();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    ASSERT_GT(size, 0u) << path;
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, info.data()));
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void **>(&fixed), &length));
    const DWORD high = (DWORD(QV2_VERSION_MAJOR) << 16) | QV2_VERSION_MINOR;
    const DWORD low = DWORD(QV2_VERSION_PATCH) << 16;
    EXPECT_EQ(fixed->dwFileVersionMS, high);
    EXPECT_EQ(fixed->dwFileVersionLS, low);
    EXPECT_EQ(fixed->dwProductVersionMS, high);
    EXPECT_EQ(fixed->dwProductVersionLS, low);
    EXPECT_EQ(fixed->dwFileType, DWORD(VFT_DLL));
    for (const auto &[key, want] :
         {std::pair{"ProductName", "libqv2"}, std::pair{"ProductVersion", QV2_VERSION},
          std::pair{"FileVersion", QV2_VERSION}, std::pair{"OriginalFilename", "qv2.dll"}}) {
        char *value = nullptr;
        const std::string query = std::string("\\StringFileInfo\\040904B0\\") + key;
        ASSERT_TRUE(
            VerQueryValueA(info.data(), query.c_str(), reinterpret_cast<void **>(&value), &length))
            << key;
        EXPECT_STREQ(value, want) << key;
    }
}

// A wl08 transform from sRGB to the CMYK printer profile: it goes to every kind of file.
struct PrinterTransform {
    TransformHandle handle = nullptr;
    PrinterTransform() {
        ProfileHandle chain[2] = {
            QV2OpenICCProfile(QV2_SOURCE_FILE, DataPath("sRGB.icm").c_str(), 0),
            QV2OpenICCProfile(QV2_SOURCE_FILE, DataPath("default_cmyk.icc").c_str(), 0)};
        const uint32_t intents[2] = {QV2_INTENT_PERCEPTUAL, QV2_INTENT_PERCEPTUAL};
        if (chain[0] && chain[1])
            handle = QV2CreateTransform(chain, 2, intents, 2, nullptr, 0, QV2_BUILD_LUT8);
        if (chain[0]) QV2CloseProfile(chain[0]);
        if (chain[1]) QV2CloseProfile(chain[1]);
    }
    ~PrinterTransform() { QV2DeleteTransform(handle); }
};

// The three ways a transform is saved to a named file.
struct Save {
    const char *what;
    const char *extension;
    bool (*save)(TransformHandle, const char *);
};
const Save SAVES[] = {
    {"transform file", ".qv2",
     [](TransformHandle h, const char *name) {
         return QV2SaveTransform(h, QV2_SOURCE_FILE, const_cast<char *>(name), 0) != 0;
     }},
    {"hardware table", ".hlut",
     [](TransformHandle h, const char *name) {
         return QV2SaveTransformToHW(h, QV2_SOURCE_FILE, const_cast<char *>(name), 0,
                                     QV2_BYTE_ORDER_BIG_ENDIAN) != 0;
     }},
    {"device link", ".icc",
     [](TransformHandle h, const char *name) {
         return QV2SaveTransformToIcc(h, QV2_LUT_MFT2, name) != 0;
     }},
};

std::vector<std::string> Entries(const std::string &dir) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((dir + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        if (std::strcmp(found.cFileName, ".") != 0 && std::strcmp(found.cFileName, "..") != 0)
            names.push_back(found.cFileName);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

// Another program has the file open and lets others read and write it, but not delete or rename
// it: no save can replace it, and the file stays as it was.
TEST(WindowsFiles, SavingOverAFileHeldWithoutDeleteSharingFailsWith4AndKeepsIt) {
    PrinterTransform t;
    ASSERT_NE(t.handle, nullptr) << QV2GetLastError();
    const std::vector<u8> old = {'o', 'l', 'd'};
    for (const Save &s : SAVES) {
        SCOPED_TRACE(s.what);
        TempDir dir{"qv2-held"};
        const std::string name = dir / (std::string("held") + s.extension);
        WriteAll(name, old);
        HANDLE held = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE) << GetLastError();
        QV2ResetErrorCode();
        EXPECT_FALSE(s.save(t.handle, name.c_str()));
        EXPECT_EQ(QV2GetLastError(), QV2_ERR_FILE_ACCESS);
        CloseHandle(held);
        EXPECT_EQ(ReadAll(name), old);
        // Neither a temporary file nor a backup is left behind.
        EXPECT_EQ(Entries(dir.path), std::vector<std::string>{std::string("held") + s.extension});
        // Once the other program lets go, the same save replaces it.
        EXPECT_TRUE(s.save(t.handle, name.c_str())) << QV2GetLastError();
        EXPECT_NE(ReadAll(name), old);
    }
}

// A short name with letters beyond ASCII that the process's ANSI code page can write, and its
// Unicode form; empty when the code page has none of the candidates.
std::string AnsiNameBeyondAscii(std::wstring *wide) {
    const wchar_t *const candidates[] = {
        L"\u00e9t\u00e9-\u00df",            // Western European (1252) and most Latin code pages
        L"\u0436\u0451\u043b\u0442",        // Cyrillic (1251)
        L"\u03a9\u03bc\u03ad\u03b3\u03b1",  // Greek (1253)
        L"\u65e5\u672c\u8a9e",              // Japanese (932), Chinese (936, 950)
    };
    const bool utf8 = GetACP() == CP_UTF8;  // takes no "default character used" flag
    for (const wchar_t *candidate : candidates) {
        char bytes[64];
        BOOL lossy = FALSE;
        const int n = WideCharToMultiByte(CP_ACP, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, candidate, -1,
                                          bytes, sizeof bytes, nullptr, utf8 ? nullptr : &lossy);
        if (n > 0 && !lossy) {
            *wide = candidate;
            return bytes;
        }
    }
    return "";
}

TEST(WindowsFiles, NamesBeyondAsciiInTheAnsiCodePageRoundTrip) {
    std::wstring wideStem;
    const std::string stem = AnsiNameBeyondAscii(&wideStem);
    if (stem.empty()) GTEST_SKIP() << "code page " << GetACP() << " has none of the letters tried";
    PrinterTransform t;
    ASSERT_NE(t.handle, nullptr);
    TempDir dir{"qv2-ansi"};
    const std::wstring wideDir(dir.path.begin(), dir.path.end());  // the directory is ASCII
    for (const Save &s : SAVES) {
        SCOPED_TRACE(s.what);
        const std::string name = dir / (stem + s.extension);
        ASSERT_TRUE(s.save(t.handle, name.c_str())) << QV2GetLastError();
        // The file carries the Unicode name those bytes stand for in the code page.
        const std::wstring ext(s.extension, s.extension + std::strlen(s.extension));
        const std::wstring wide = wideDir + L"\\" + wideStem + ext;
        EXPECT_NE(GetFileAttributesW(wide.c_str()), INVALID_FILE_ATTRIBUTES);
        // Saving again replaces it under the same name.
        ASSERT_TRUE(s.save(t.handle, name.c_str())) << QV2GetLastError();
    }
    // Read back by the same names: the transform file loads, the device link opens.
    TransformHandle back = QV2LoadTransform(QV2_SOURCE_FILE, (dir / (stem + ".qv2")).c_str());
    ASSERT_NE(back, nullptr) << QV2GetLastError();
    EXPECT_EQ(QV2GetTransformSize(back), QV2GetTransformSize(t.handle));
    QV2DeleteTransform(back);
    ProfileHandle link = QV2OpenICCProfile(QV2_SOURCE_FILE, (dir / (stem + ".icc")).c_str(), 0);
    ASSERT_NE(link, nullptr) << QV2GetLastError();
    QV2CloseProfile(link);
    // A profile that another program stored under a Unicode name opens by its ANSI name.
    const std::string source = DataPath("sRGB.icm");
    const std::wstring wideCopy = wideDir + L"\\" + wideStem + L"-profile.icm";
    ASSERT_TRUE(
        CopyFileW(std::wstring(source.begin(), source.end()).c_str(), wideCopy.c_str(), TRUE));
    ProfileHandle p =
        QV2OpenICCProfile(QV2_SOURCE_FILE, (dir / (stem + "-profile.icm")).c_str(), 0);
    ASSERT_NE(p, nullptr) << QV2GetLastError();
    QV2CloseProfile(p);
}

// The longest names the ANSI file functions take are MAX_PATH - 1 characters; a device link's
// own limit is shorter (its backup name has to fit).
TEST(WindowsFiles, TargetsNearThePathLimitSave) {
    PrinterTransform t;
    ASSERT_NE(t.handle, nullptr);
    TempDir dir{"qv2-long"};
    // Directory names stop at MAX_PATH - 12 characters (room for an 8.3 file name).
    ASSERT_LT(dir.path.size(), 190u) << dir.path;
    const std::string deep = dir.path + "\\" + std::string(200 - dir.path.size() - 1, 'd');
    ASSERT_TRUE(CreateDirectoryA(deep.c_str(), nullptr)) << GetLastError();
    const struct {
        const Save &save;
        std::size_t length;
    } cases[] = {
        {SAVES[0], 250},
        {SAVES[2], PROFILE_NAME_MAX},
        {SAVES[0], MAX_PATH - 1},
        {SAVES[1], MAX_PATH - 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.save.what << ", " << c.length << " characters");
        const std::string name = deep + "\\" + std::string(c.length - deep.size() - 1, 'n');
        ASSERT_EQ(name.size(), c.length);
        // Once new, once over the file the first save made.
        for (int round = 0; round < 2; ++round) {
            QV2ResetErrorCode();
            EXPECT_TRUE(c.save.save(t.handle, name.c_str())) << "code " << QV2GetLastError();
        }
        EXPECT_GT(ReadAll(name).size(), 0u);
        DeleteFileA(name.c_str());
        DeleteFileA((name + ".bak").c_str());
    }
    EXPECT_EQ(Entries(deep), std::vector<std::string>{});
}

}  // namespace
#endif
