// Hand-made lookup-table and matrix-shaper models for the lookup-table stage tests.
#pragma once
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "core/heap.h"
#include "core/transform_object.h"
#include "create/profile_model.h"
#include "profile/tag_elements.h"

using namespace qv2;

namespace lut_test {

constexpr u32 XYZ = Sig("XYZ ");
constexpr u32 LAB = Sig("Lab ");
constexpr u32 RGB = Sig("RGB ");
constexpr u32 CMYK = Sig("CMYK");

// A lookup-table model over tables the fixture owns; geometry from SetLutModelGrid.
struct HandLut {
    // For TYPE_MFT2 the 16-bit vectors are filled and the 8-bit ones stay empty; for other types
    // it is the reverse.
    u32 type, inputs, outputs, grid, inEntries, outEntries;
    std::vector<u16> in16, clut16, out16;
    std::vector<u8> in8, clut8, out8;
    LutModel *model = nullptr;

    // The entry counts n and m matter only for TYPE_MFT2. Other types ignore them and get 256
    // entries per curve.
    HandLut(u32 elementType, u32 i, u32 o, u32 g, u32 n = 256, u32 m = 256)
        : type(elementType), inputs(i), outputs(o), grid(g), inEntries(n), outEntries(m) {
        // One node for each combination of axis positions: g = 17 with i = 3 gives 17^3 = 4913
        // nodes, each holding o values.
        const std::size_t nodes = std::size_t(std::pow(double(g), double(i)));
        if (type == TYPE_MFT2) {
            in16.assign(std::size_t(i) * n, 0);
            clut16.assign(nodes * o, 0);
            out16.assign(std::size_t(o) * m, 0);
        } else {
            inEntries = outEntries = 256;
            in8.assign(std::size_t(i) * 256, 0);
            clut8.assign(nodes * o, 0);
            out8.assign(std::size_t(o) * 256, 0);
        }
        // Identity curves until a test says otherwise.
        for (u32 c = 0; c < i; ++c)
            for (u32 e = 0; e < inEntries; ++e) SetIn(c, e, IdentityAt(e, inEntries));
        for (u32 c = 0; c < o; ++c)
            for (u32 e = 0; e < outEntries; ++e) SetOut(c, e, IdentityAt(e, outEntries));
    }
    ~HandLut() { FreeLutModel(model); }
    HandLut(const HandLut &) = delete;
    HandLut &operator=(const HandLut &) = delete;

    // Rounds to the nearest code. With 16-bit values and 256 entries, entry e gives e * 257, so
    // entry 128 is 32896. The count must be at least 2, as the divisor is count - 1.
    u32 IdentityAt(u32 e, u32 count) const {
        const u32 top = type == TYPE_MFT2 ? 65535 : 255;
        return u32(double(e) * top / double(count - 1) + 0.5);
    }
    void SetIn(u32 c, u32 e, u32 v) {
        if (type == TYPE_MFT2)
            in16[std::size_t(c) * inEntries + e] = u16(v);
        else
            in8[c * 256 + e] = u8(v);
    }
    void SetOut(u32 c, u32 e, u32 v) {
        if (type == TYPE_MFT2)
            out16[std::size_t(c) * outEntries + e] = u16(v);
        else
            out8[c * 256 + e] = u8(v);
    }
    std::size_t Nodes() const {
        return (type == TYPE_MFT2 ? clut16.size() : clut8.size()) / outputs;
    }
    // Fills every node from its per-axis indices.
    void FillClut(const std::function<u32(const u32 *, u32)> &value) {
        for (std::size_t node = 0; node < Nodes(); ++node) {
            // Four slots, so the fixture handles at most four inputs.
            u32 index[4] = {};
            std::size_t rest = node;
            // Peels off the last axis first, so the last input varies fastest in the table. With
            // grid 17 and three inputs, node 20 becomes {0, 1, 3}.
            for (u32 a = inputs; a-- > 0; rest /= grid) index[a] = u32(rest % grid);
            for (u32 k = 0; k < outputs; ++k) {
                const u32 v = value(index, k);
                if (type == TYPE_MFT2)
                    clut16[node * outputs + k] = u16(v);
                else
                    clut8[node * outputs + k] = u8(v);
            }
        }
    }
    // Each output channel k follows input axis k (axis k mod inputs) linearly.
    void FillIdentityClut() {
        const u32 top = type == TYPE_MFT2 ? 65535 : 255;
        // The rounded step can overshoot at the last node: for grid 17 it is 4096, and 16 * 4096 =
        // 65536 would wrap to 0 in a u16. The last node therefore takes top directly.
        const u32 step = u32(double(top) / double(grid - 1) + 0.5);
        FillClut([&](const u32 *index, u32 k) {
            const u32 j = index[k % inputs];
            return j == grid - 1 ? top : j * step;
        });
    }
    // Only stores the values in the fixture; they reach a model at the next Make.
    void SetMatrix(const s32 (&m)[9]) { std::memcpy(matrix, m, sizeof matrix); }

    // Builds (or rebuilds) the model with the given spaces.
    LutModel *Make(u32 inputSpace, u32 outputSpace) {
        // Pointers returned by an earlier Make are invalid from here on.
        FreeLutModel(model);
        model = static_cast<LutModel *>(AllocBlock(sizeof(LutModel)));
        auto *d = static_cast<LutView *>(AllocBlock(sizeof(LutView)));
        *model = LutModel{};
        *d = LutView{};
        d->elementType = type;
        d->inputChannels = u8(inputs);
        d->outputChannels = u8(outputs);
        d->gridPoints = u8(grid);
        std::memcpy(d->matrix, matrix, sizeof matrix);
        d->inputEntries = u16(inEntries);
        d->outputEntries = u16(outEntries);
        if (type == TYPE_MFT2) {
            // The descriptor borrows the vectors' storage, so they must not be resized or
            // destroyed while the model is in use.
            d->inputTables16 = in16.data();
            d->clut16 = clut16.data();
            d->outputTables16 = out16.data();
        } else {
            d->inputTables8 = in8.data();
            d->clut8 = clut8.data();
            d->outputTables8 = out8.data();
        }
        model->descriptor = d;
        if (!SetLutModelGrid(model, inputSpace, outputSpace)) {
            FreeLutModel(model);
            // Cleared so that the destructor or a later Make doesn't free the same model again;
            // the caller sees null on failure.
            model = nullptr;
        }
        return model;
    }

    // Identity in s15Fixed16, where 65536 is 1.0.
    s32 matrix[9] = {65536, 0, 0, 0, 65536, 0, 0, 0, 65536};
};

// A matrix-shaper model over curves the fixture owns (never released with FreeMatrixModel).
struct HandMatrix {
    MatrixModel model{};
    std::vector<u16> curve[3];
    HandMatrix(u32 kind, u32 inputSpace, u32 outputSpace, const s32 (&m)[9]) {
        model.kind = kind;
        model.inputSpace = inputSpace;
        model.outputSpace = outputSpace;
        std::memcpy(model.matrix, m, sizeof m);
    }
    // The model's curve points into the moved-in vector, so the fixture must outlive any use of
    // the model. An empty vector gives count 0 and a null pointer.
    void SetCurve(u32 c, std::vector<u16> entries) {
        curve[c] = std::move(entries);
        model.curves[c].count = u32(curve[c].size());
        model.curves[c].entries = curve[c].empty() ? nullptr : curve[c].data();
    }
    // A curve with one entry is a gamma in u8Fixed8 form: 256 is 1.0 and 512 is 2.0.
    void SetGamma(u32 c, u16 u8f8) { SetCurve(c, {u8f8}); }
};

// sRGB colorants adapted to D50 (s15Fixed16), rows X, Y, Z; columns red, green, blue.
constexpr s32 SRGB_MATRIX[9] = {28580, 25238, 9378, 14582, 46983, 3971, 911, 6364, 46799};

inline u16 *Grid(void *object) {
    return ObjectSection<u16>(object, ObjectHeader(object).gridOffset);
}
// Channels lie one after another with 65536 entries each, so channel 2 starts at entry 131072.
inline u16 *InputTable(void *object, u32 c) {
    return ObjectSection<u16>(object, ObjectHeader(object).inputOffset) + std::size_t(c) * 65536;
}
// Meaningful only when the header's outputOffset is not 0, since an object can lack output tables.
inline u16 *OutputTable(void *object, u32 c) {
    return ObjectSection<u16>(object, ObjectHeader(object).outputOffset) + std::size_t(c) * 65536;
}
// Input code of grid position k, from 0 to 16, on a 17-point axis. Position 8 is 32768; position
// 16 is pinned because 65536 doesn't fit in a u16.
inline u16 NodePosition(u32 k) { return k == 16 ? 65535 : u16(k * 4096); }

// Frees a transform object at scope exit.
struct Object {
    // Owned by this object; copying is deleted because two owners would free the block twice.
    void *p;
    explicit Object(void *object) : p(object) {}
    ~Object() { FreeBlock(p); }
    Object(const Object &) = delete;
    Object &operator=(const Object &) = delete;
    explicit operator bool() const { return p != nullptr; }
    const TransformHeader &h() const { return ObjectHeader(p); }
};

}  // namespace lut_test
