// Records keep no view into the tree or the buffer they were parsed from: both are destroyed
// before the fields are read (the address sanitizer build reports any read of freed bytes).
#include <memory>

#include <gtest/gtest.h>

#include "hexbuild.h"
#include "parsing/authobjectrecord.h"
#include "parsing/ciainfo.h"
#include "parsing/privatekeychoice.h"

using namespace testdata;

namespace ownership_test {

// Parses from heap copies that are gone before the record reaches the caller, so a field still
// pointing into them would be read after the free. Record has to be default constructible and
// copyable.
template <typename Record, typename Parse>
Record parseThenFree(const Bytes& der, Parse&& parse) {
    auto buffer = std::make_unique<Bytes>(der);
    auto tree = std::make_unique<TLVNode>(parseRoot(*buffer));
    Record record{};
    parse(*tree, record);
    // The tree goes first, so it does not outlive the bytes it was parsed from.
    tree.reset();
    buffer.reset();
    Record copy = record; // a copy and a move keep every byte string whole
    // Overwriting the source shows that the copy does not depend on it.
    record = Record{};
    return copy;
}

TEST(RecordOwnership, TokenInformation) {
    const CIAInfo info = parseThenFree<CIAInfo>(
        tlv("30",
            {hex("02 01 01 04 02 AB CD"), tlv("0C", {text("VELMORA")}), tlv("80", {text("LABEL")}),
             hex("03 01 00"),
             tlv("A2",
                 {tlv("30", {hex("02 01 01 02 02 10 44 30 03 06 01 2A 03 02 01 40 06 01 2A 02 01 09")})})}),
        parseCIAInfo);
    EXPECT_EQ(info.serialNumber, hex("AB CD"));
    EXPECT_EQ(info.manufacturerID, "VELMORA");
    EXPECT_EQ(info.label, "LABEL");
    const auto& algorithm = info.supportedAlgorithms->at(0);
    EXPECT_EQ(algorithm.algorithm, hex("10 44"));
    // The parameters keep their whole element, header included, while algorithm and algRef hold
    // only the content of their integers.
    EXPECT_EQ(algorithm.parameters, hex("30 03 06 01 2A"));
    // The single byte 2A carries the first two arcs: 42 = 1 * 40 + 2.
    EXPECT_EQ(algorithm.objId->toString(), "1.2");
    EXPECT_EQ(algorithm.algRef, hex("09"));
}

TEST(RecordOwnership, PrivateKeyAndPassword) {
    const PrivateKeyChoice key = parseThenFree<PrivateKeyChoice>(
        tlv("A0", {hex("30 0A 0C 02 4B 31 03 01 00 04 01 07"), hex("30 09 04 01 45 03 01 00 02 01 02"),
                   hex("A1 08 30 06 30 04 04 02 4B 02")}),
        parsePrivateKeyChoice);
    EXPECT_EQ(commonObjectAttributesOf(key).label, "K1");
    EXPECT_EQ(commonObjectAttributesOf(key).authId, hex("07"));
    EXPECT_EQ(commonKeyAttributesOf(key).id, hex("45"));
    // The A0 tag of the entry selected the EC alternative; std::get would throw for another one.
    EXPECT_EQ(std::get<PrivateEcKeyRecord>(key).typeAttributes.value.path, hex("4B 02"));

    const AuthObjectRecord pin = parseThenFree<AuthObjectRecord>(
        tlv("30", {hex("30 06 0C 04 50 49 4E 31 30 03 04 01 07"),
                   tlv("A1", {tlv("30", {hex("03 02 06 40 0A 01 01 02 01 04 02 01 0C 80 01 82 04 01 FF"),
                                         hex("30 06 04 04 3F 00 50 16")})})}),
        parseAuthObjectRecord);
    EXPECT_EQ(pin.commonObjectAttributes.label, "PIN1");
    EXPECT_EQ(pin.classAttributes.authId, hex("07"));
    // Only two integers precede 80 01 82, so 04 and 0C are the minimum and stored lengths and the
    // optional maximum is absent.
    EXPECT_EQ(pin.typeAttributes.pwdReference, hex("82"));
    EXPECT_EQ(pin.typeAttributes.padChar, hex("FF"));
    EXPECT_EQ(pin.typeAttributes.path->path, hex("3F 00 50 16"));
}

} // namespace ownership_test
