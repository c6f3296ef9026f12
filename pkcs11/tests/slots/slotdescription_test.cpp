/*
 * Checks that a slot's description keeps the 12-character signature suffix within 64 characters by
 * shortening the reader name, while authentication slots show the name at full length.
 */
#include <gtest/gtest.h>

#include "pkcs11slots.h"

TEST(SlotDescription, SignatureSlotKeepsItsSuffixWithinTheField) {
    struct Case {
        std::size_t nameLength;
        SlotType type;
        std::string expectedTail;
        std::size_t expectedLength;
    } cases[] = {
        {20, SlotType::Authentication, "", 20},        {20, SlotType::Signature, " (PIN2-slot)", 32},
        {52, SlotType::Signature, " (PIN2-slot)", 64}, {60, SlotType::Signature, " (PIN2-slot)", 64},
        {70, SlotType::Authentication, "", 70},
    };
    for (const auto& c : cases) {
        ReaderInfo reader;
        reader.name = reader.nameUtf8 = std::string(c.nameLength, 'R');
        const Slot slot(reader, 0, c.type);
        const std::string description = slot.description();
        EXPECT_EQ(description.size(), c.expectedLength) << c.nameLength;
        EXPECT_EQ(description.substr(description.size() - c.expectedTail.size()), c.expectedTail);
        // The first character other than R marks where the suffix starts: a 60-character name is
        // cut to 52, since 52 + 12 = 64.
        EXPECT_EQ(description.find_first_not_of('R'),
                  c.expectedTail.empty() ? std::string::npos : c.expectedLength - 12);
    }
}
