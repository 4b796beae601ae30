#include "create/intent_rules.h"

#include <gtest/gtest.h>

#include "core/signatures.h"

using namespace qv2;

namespace {

TEST(IntentRules, TablesOfEachIntent) {
    // Absolute colorimetric reads the relative tables; nothing past it is an intent.
    const u32 forward[4] = {TAG_A2B0, TAG_A2B1, TAG_A2B2, TAG_A2B1};
    const u32 reverse[4] = {TAG_B2A0, TAG_B2A1, TAG_B2A2, TAG_B2A1};
    for (u32 intent = QV2_INTENT_PERCEPTUAL; intent <= QV2_INTENT_ABSOLUTE; ++intent) {
        EXPECT_TRUE(IsValidIntent(intent));
        EXPECT_EQ(LutTagOfIntent(intent, true).tag, forward[intent]);
        EXPECT_EQ(LutTagOfIntent(intent, false).tag, reverse[intent]);
    }
    EXPECT_EQ(LutTagOfIntent(QV2_INTENT_ABSOLUTE, true).mask, TAGS_A2B1);
    EXPECT_FALSE(IsValidIntent(4));
    EXPECT_FALSE(IsValidIntent(0xFFFFFFFFu));
}

// The record keeps the first, the second and the latest intent, however long the chain.
TEST(IntentRules, RecordOfALongChain) {
    u8 record = FirstIntentRecord(QV2_INTENT_SATURATION);
    EXPECT_EQ(record, 2);
    record = RecordIntent(record, QV2_INTENT_RELATIVE);
    EXPECT_EQ(record, 0x49);  // one more stage; 2 then 1
    record = RecordIntent(record, QV2_INTENT_ABSOLUTE);
    EXPECT_EQ(record, 0xA7);  // two more; 2, 1, 3
    record = RecordIntent(record, QV2_INTENT_PERCEPTUAL);
    EXPECT_EQ(record, 0xA4);  // the latest replaced: 2, 1, 0
    EXPECT_EQ(LatestIntentOfRecord(record), QV2_INTENT_PERCEPTUAL);
    EXPECT_EQ(HeaderIntentRecord(0x12345603u), 3);
}

}  // namespace
