#include "profile/element_types.h"

#include <gtest/gtest.h>

using namespace qv2;

namespace {

// Each known type has one entry that its getters can use: a text type a reader, a type read in
// host form its field conversion; anything else is carried as bytes with the bare fixed part.
TEST(ElementTypes, OneUsableEntryPerType) {
    struct Known {
        u32 type;
        u32 fixed;
        ElementRole role;
        bool hostForm;
        bool version4;
    };
    const Known known[] = {
        {TYPE_CURV, 12, ElementRole::CURVE, true, false},
        {TYPE_XYZ, 20, ElementRole::XYZ, true, false},
        {TYPE_MFT1, 48, ElementRole::LUT, true, false},
        {TYPE_MFT2, 52, ElementRole::LUT, true, false},
        {TYPE_TEXT, 9, ElementRole::TEXT, true, false},
        {TYPE_DESC, 12, ElementRole::TEXT, true, false},
        {TYPE_PSEQ, 12, ElementRole::NONE, true, false},
        {TYPE_SIG, 12, ElementRole::NONE, true, false},
        {TYPE_PARA, 8, ElementRole::NONE, false, true},
        {TYPE_MAB, 8, ElementRole::NONE, false, true},
        {TYPE_MBA, 8, ElementRole::NONE, false, true},
        {TYPE_MLUC, 8, ElementRole::TEXT, false, false},
        {TYPE_SF32, 8, ElementRole::NUMBERS, false, false},
    };
    for (const Known &k : known) {
        SCOPED_TRACE(k.type);
        const ElementType *t = FindElementType(k.type);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->signature, k.type);
        EXPECT_EQ(ElementFixedSize(k.type), k.fixed);
        EXPECT_EQ(RoleOfType(k.type), k.role);
        EXPECT_EQ(t->convertFields != nullptr, k.hostForm);
        EXPECT_EQ(t->readText != nullptr, k.role == ElementRole::TEXT);
        EXPECT_EQ(t->fromVersion4 != nullptr, k.version4);
    }
    EXPECT_EQ(FindElementType(Sig("ncl2")), nullptr);
    EXPECT_EQ(ElementFixedSize(Sig("ncl2")), 8u);
    EXPECT_EQ(RoleOfType(0), ElementRole::NONE);
}

}  // namespace
