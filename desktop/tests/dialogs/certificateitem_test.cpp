/*
 * Checks that a list item keeps its own copy of a certificate record. The test fills a record,
 * hands it to the item, changes the original and then reads the item back through the model.
 */
#include "core/dialogs/certificateitem.h"
#include "support/testcertificates.h"

#include <gtest/gtest.h>

#include <QStandardItemModel>

namespace {

TEST(CertificateItem, HoldsACopyOfItsOwn) {
    CardCertificate certificate(1);
    ASSERT_TRUE(certificate.setCertificateDer(testenv::makeCertificateDer(
        {{{"CN", "Tester Alpha"}, {"SN", "Tester"}}, {{"CN", "Test CA"}}, testenv::KeyType::EcP256, 7})));
    certificate.minPinLength = 6;
    certificate.maxPinLength = 8;
    certificate.keyPath = QByteArrayLiteral("\x3F\x00\x50\x16");

    QStandardItemModel model; // owns the item, as the readers-and-cards list does
    auto* item = new CertificateItem(QStringLiteral("Tester Alpha"), certificate);
    model.appendRow(item);

    // Later changes to the caller's record do not reach the item.
    certificate.minPinLength = 4;
    certificate.subjectName = QStringLiteral("changed");

    // The cast needs no check because row 0 is the one item appended above.
    const CardCertificate held = static_cast<CertificateItem*>(model.item(0))->cardCertificate();
    EXPECT_EQ(model.item(0)->text(), QStringLiteral("Tester Alpha"));
    EXPECT_EQ(held.kind, 1);
    EXPECT_EQ(held.minPinLength, 6);
    EXPECT_EQ(held.maxPinLength, 8);
    EXPECT_EQ(held.keyPath, QByteArrayLiteral("\x3F\x00\x50\x16"));
    EXPECT_EQ(held.subjectName, QStringLiteral("Tester Alpha"));
    // The test did not touch the certificate bytes after the copy, so both records must still give
    // the same DER.
    EXPECT_EQ(held.toDer(), certificate.toDer());
}

} // namespace
