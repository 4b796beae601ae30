// Small hand-built profile images for the profile tests.
#pragma once
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "core/types.h"
#include "support/portable.h"

using namespace qv2;

namespace fixture {

using Bytes = std::vector<u8>;

inline void Put32(Bytes &b, std::size_t at, u32 v) {
    if (b.size() < at + 4) b.resize(at + 4);
    b[at] = u8(v >> 24);
    b[at + 1] = u8(v >> 16);
    b[at + 2] = u8(v >> 8);
    b[at + 3] = u8(v);
}
inline void Put16(Bytes &b, std::size_t at, u16 v) {
    if (b.size() < at + 2) b.resize(at + 2);
    b[at] = u8(v >> 8);
    b[at + 1] = u8(v);
}

inline u32 ReadBE(const Bytes &b, std::size_t at) {
    return (u32(b[at]) << 24) | (u32(b[at + 1]) << 16) | (u32(b[at + 2]) << 8) | u32(b[at + 3]);
}

// Element builders, in file (big-endian) form.
inline Bytes Element(u32 type, std::size_t size) {
    Bytes e(size < 4 ? 4 : size, 0);
    Put32(e, 0, type);
    e.resize(size);
    return e;
}
inline Bytes Curve(std::vector<u16> entries, u32 count = ~0u) {
    Bytes e = Element(Sig("curv"), 12 + 2 * entries.size());
    Put32(e, 8, count == ~0u ? u32(entries.size()) : count);
    for (std::size_t k = 0; k < entries.size(); ++k) Put16(e, 12 + 2 * k, entries[k]);
    return e;
}
inline Bytes Xyz(u32 x, u32 y, u32 z, std::size_t size = 20) {
    Bytes e = Element(Sig("XYZ "), size);
    Put32(e, 8, x);
    Put32(e, 12, y);
    Put32(e, 16, z);
    e.resize(size);
    return e;
}
inline Bytes Text(const std::string &s, bool nul = true) {
    Bytes e = Element(Sig("text"), 8 + s.size() + (nul ? 1 : 0));
    for (std::size_t k = 0; k < s.size(); ++k) e[8 + k] = u8(s[k]);
    return e;
}
inline std::size_t Pow(std::size_t g, std::size_t i) {
    std::size_t n = 1;
    while (i--) n *= g;
    return n;
}
// Tables filled with a recognisable ramp: byte k of the tables is (k & 0xFF).
inline Bytes Mft1(u8 i, u8 o, u8 g, long sizeDelta = 0) {
    std::size_t size = 48 + 256 * i + Pow(g, i) * o + 256 * o;
    Bytes e = Element(Sig("mft1"), std::size_t(long(size) + sizeDelta));
    e[8] = i;
    e[9] = o;
    e[10] = g;
    for (int k = 0; k < 9; ++k) Put32(e, 12 + 4 * k, k % 4 == 0 ? 0x10000u : 0u);
    for (std::size_t k = 48; k < e.size(); ++k) e[k] = u8(k - 48);
    return e;
}
// Table value k (counting from offset 52) is k.
inline Bytes Mft2(u8 i, u8 o, u8 g, u16 n, u16 m, long sizeDelta = 0) {
    std::size_t size = 52 + 2 * (n * i + Pow(g, i) * o + m * o);
    Bytes e = Element(Sig("mft2"), std::size_t(long(size) + sizeDelta));
    e[8] = i;
    e[9] = o;
    e[10] = g;
    for (int k = 0; k < 9; ++k) Put32(e, 12 + 4 * k, k % 4 == 0 ? 0x10000u : 0u);
    Put16(e, 48, n);
    Put16(e, 50, m);
    for (std::size_t k = 52; k + 1 < e.size(); k += 2) Put16(e, k, u16((k - 52) / 2));
    return e;
}

// Version 4 elements. A 'para' curve of function type `function` (parameters as doubles).
inline Bytes Para(u16 function, std::vector<double> parameters) {
    Bytes e = Element(Sig("para"), 12 + 4 * parameters.size());
    Put16(e, 8, function);
    for (std::size_t k = 0; k < parameters.size(); ++k)
        Put32(e, 12 + 4 * k, u32(s32(std::lround(parameters[k] * 65536.0))));
    return e;
}
// An 'mAB ' (forward) or 'mBA ' table: curve sets as elements (empty: absent), the matrix as
// twelve s15Fixed16 words (empty: absent), the grid's points per input (empty: no grid), its
// precision and values (1 or 2 bytes each). Stages are laid out B, matrix, M, grid, A.
struct LutAB {
    bool forward = true;
    u8 inputs = 3, outputs = 3;
    std::vector<Bytes> a, m, b;
    std::vector<s32> matrix;
    std::vector<u8> grid;
    u8 precision = 2;
    std::vector<u16> values;
};
inline Bytes LutABElement(const LutAB &t) {
    Bytes e = Element(Sig(t.forward ? "mAB " : "mBA "), 32);
    e[8] = t.inputs;
    e[9] = t.outputs;
    auto align = [&] {
        while (e.size() % 4) e.push_back(0);
    };
    auto curves = [&](const std::vector<Bytes> &set, std::size_t field) {
        if (set.empty()) return;
        align();
        Put32(e, field, u32(e.size()));
        for (const Bytes &c : set) {
            align();
            e.insert(e.end(), c.begin(), c.end());
        }
    };
    curves(t.b, 12);
    if (!t.matrix.empty()) {
        align();
        Put32(e, 16, u32(e.size()));
        const std::size_t at = e.size();
        for (std::size_t k = 0; k < t.matrix.size(); ++k) Put32(e, at + 4 * k, u32(t.matrix[k]));
    }
    curves(t.m, 20);
    if (!t.grid.empty()) {
        align();
        const std::size_t at = e.size();
        Put32(e, 24, u32(at));
        e.resize(at + 20, 0);
        for (std::size_t k = 0; k < t.grid.size(); ++k) e[at + k] = t.grid[k];
        e[at + 16] = t.precision;
        for (u16 v : t.values) {
            if (t.precision == 2) {
                Put16(e, e.size(), v);
            } else {
                e.push_back(u8(v));
            }
        }
    }
    curves(t.a, 28);
    return e;
}
// An 'mluc' of (language, country, text) records; the texts as UTF-16BE.
inline Bytes Mluc(const std::vector<std::tuple<std::string, std::string, std::u16string>> &r) {
    Bytes e = Element(Sig("mluc"), 16 + 12 * r.size());
    Put32(e, 8, u32(r.size()));
    Put32(e, 12, 12);
    for (std::size_t k = 0; k < r.size(); ++k) {
        const auto &[language, country, text] = r[k];
        const std::size_t at = 16 + 12 * k;
        Put16(e, at, u16((u8(language[0]) << 8) | u8(language[1])));
        Put16(e, at + 2, u16((u8(country[0]) << 8) | u8(country[1])));
        Put32(e, at + 4, u32(2 * text.size()));
        Put32(e, at + 8, u32(e.size()));
        for (char16_t c : text) Put16(e, e.size(), u16(c));
    }
    return e;
}

struct Tag {
    u32 signature;
    Bytes element;
    // Overrides of the tag-table entry (to point outside the image or lie about the size).
    u32 offset = ~0u;
    u32 size = ~0u;
};

struct Header {
    u32 deviceClass = Sig("mntr");
    u32 colorSpace = Sig("RGB ");
    u32 pcs = Sig("XYZ ");
    u32 version = 0x02100000u;
    u32 magic = Sig("acsp");
};

// Header, tag count, table and elements at 4-byte boundaries; the size field holds the total
// unless `sizeField` says otherwise.
inline Bytes Image(const std::vector<Tag> &tags, const Header &h = {}, u32 sizeField = 0) {
    Bytes b(132 + 12 * tags.size(), 0);
    Put32(b, 4, Sig("test"));
    Put32(b, 8, h.version);
    Put32(b, 12, h.deviceClass);
    Put32(b, 16, h.colorSpace);
    Put32(b, 20, h.pcs);
    Put16(b, 24, 2026);
    Put32(b, 36, h.magic);
    Put32(b, 68, 0xF6D6);
    Put32(b, 72, 0x10000);
    Put32(b, 76, 0xD32D);
    for (std::size_t k = 100; k < 128; ++k) b[k] = 0xEE;  // reserved bytes must not survive
    Put32(b, 128, u32(tags.size()));
    for (std::size_t k = 0; k < tags.size(); ++k) {
        while (b.size() % 4) b.push_back(0);
        u32 offset = u32(b.size());
        b.insert(b.end(), tags[k].element.begin(), tags[k].element.end());
        Put32(b, 132 + 12 * k, tags[k].signature);
        Put32(b, 136 + 12 * k, tags[k].offset == ~0u ? offset : tags[k].offset);
        Put32(b, 140 + 12 * k, tags[k].size == ~0u ? u32(tags[k].element.size()) : tags[k].size);
    }
    Put32(b, 0, sizeField ? sizeField : u32(b.size()));
    return b;
}

// A file in the temporary directory, removed when the test ends.
struct TempFile {
    std::string path;
    explicit TempFile(const std::string &name, const Bytes &content = {}) {
        path =
            (std::filesystem::temp_directory_path() / ("qv2_profile_" + ProcessTag() + "_" + name))
                .string();
        Write(content);
    }
    void Write(const Bytes &content) const {
        std::FILE *f = std::fopen(path.c_str(), "wb");
        if (f == nullptr) return;
        if (!content.empty()) std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }
    ~TempFile() { std::remove(path.c_str()); }
    const char *c_str() const { return path.c_str(); }
};

inline std::string DataPath(const char *name) { return std::string(QV2_TEST_DATA) + "/" + name; }

}  // namespace fixture
