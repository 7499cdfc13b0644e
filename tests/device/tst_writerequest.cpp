// The request a face hands to the write carries the one decision whether the
// policy may be written, line by line: the window says those lines and the
// write refuses by them, so they must be the judgement's own.

#include "device/deviceops.h"
#include "policy/policy.h"
#include "policy/policyimage.h"

#include <QTest>

// QFETCH and addColumn carry the policy through Qt's meta-type system, which needs this
// declaration before the first use of the type in a column.
Q_DECLARE_METATYPE(policy::Policy)

namespace {

// Without a channel list the rule maps the first of the four channels. The black-list rows pass an
// empty list instead.
policy::Rule rule(const QStringList& fields, const QVector<bool>& channels = {true, false, false, false})
{
    return policy::Rule{fields, channels, QStringLiteral("r")};
}

policy::Policy withLists(const QList<policy::Rule>& white, const QList<policy::Rule>& black)
{
    policy::Policy p;
    p.channelCount = 4;
    p.whiteList = white;
    p.blackList = black;
    return p;
}

const QStringList kKeyboard{"03", "*", "*", "046d", "*", "*", "*"};
const QStringList kStorage{"08", "*", "*", "*", "*", "*", "*"};

} // namespace

// Checks the two ways a write request is made, from a policy and from a raw image. In both, the
// refusal text must be empty exactly when the verdict is ok, and the data rows fix which inputs
// are refused.
class tst_WriteRequest : public QObject
{
    Q_OBJECT

private slots:
    void policyRequestCarriesTheVerdict_data()
    {
        QTest::addColumn<policy::Policy>("policy");
        QTest::addColumn<bool>("allowEmpty");
        QTest::addColumn<int>("refusals");
        QTest::addColumn<QString>("refusalSays");
        QTest::addColumn<QString>("warningSays");

        QTest::newRow("a-policy-that-fits")
            << withLists({rule(kKeyboard)}, {rule(kStorage, {})}) << false << 0 << QString() << QString();
        // Two empty lists give a single refusal, and the next row shows that allowEmpty alone
        // lifts it.
        QTest::newRow("both-lists-empty")
            << withLists({}, {}) << false << 1 << policy::emptyPolicyText() << QString();
        QTest::newRow("both-lists-empty-allowed") << withLists({}, {}) << true << 0 << QString() << QString();
        // Six copies of one valid rule: the list is refused once for its length, with no further
        // refusal for the repeated rules.
        QList<policy::Rule> six;
        for (int i = 0; i < 6; ++i)
            six << rule(kKeyboard);
        QTest::newRow("six-white-rules")
            << withLists(six, {}) << false << 1 << QStringLiteral("white list holds 6 rules") << QString();
        // One bad field in each list gives two refusals. Only the first is searched for the text,
        // so this row also requires the white list's refusal to come before the black list's.
        QTest::newRow("two-fields-the-device-cannot-hold")
            << withLists({rule({"3x", "*", "*", "046d", "*", "*", "*"})},
                         {rule({"08", "*", "*", "1234567", "*", "*", "*"}, {})})
            << false << 2 << QStringLiteral("White-list rule 1") << QString();
        // A rule without a channel only warns: the row expects 0 refusals, so the verdict stays
        // ok.
        QTest::newRow("white-rule-mapping-no-channel")
            << withLists({rule(kKeyboard, {false, false, false, false})}, {}) << false << 0 << QString()
            << QStringLiteral("maps no channel");
        // One unreadable field plus five good rules makes six, so two separate faults meet in one
        // list. The row expects both to be reported, the rule's own refusal first and the one for
        // the list's length after it.
        QList<policy::Rule> sixBlack{rule({"zz", "*", "*", "*", "*", "*", "*"}, {})};
        for (int i = 1; i < 6; ++i)
            sixBlack << rule(kStorage, {});
        QTest::newRow("a-field-refused-and-six-black-rules")
            << withLists({}, sixBlack) << false << 2 << QStringLiteral("Black-list rule 1") << QString();
    }

    void policyRequestCarriesTheVerdict()
    {
        QFETCH(policy::Policy, policy);
        QFETCH(bool, allowEmpty);
        QFETCH(int, refusals);
        QFETCH(QString, refusalSays);
        QFETCH(QString, warningSays);

        // The request and the direct judgement get the same arguments, so any difference between
        // them arises in building the request. The expected count from the row is compared too,
        // since two equal but wrong verdicts would otherwise pass.
        const deviceops::WriteRequest request = deviceops::policyWriteRequest(policy, allowEmpty);
        const policy::WriteVerdict judged = policy::judgeWrite(policy, allowEmpty);
        QCOMPARE(request.verdict.refusals, judged.refusals);
        QCOMPARE(request.verdict.warnings, judged.warnings);
        QCOMPARE(request.verdict.refusals.size(), refusals);
        QCOMPARE(request.verdict.ok(), refusals == 0);
        // Calling first() needs a non-empty list: rows that name a text expect at least one
        // refusal, and the size comparison above has already ended the test if there was none.
        if (!refusalSays.isEmpty())
            QVERIFY2(request.verdict.refusals.first().contains(refusalSays),
                     qPrintable(request.verdict.refusals.join(QLatin1Char('\n'))));
        if (!warningSays.isEmpty())
            QVERIFY2(request.verdict.warnings.join(QLatin1Char('\n')).contains(warningSays),
                     qPrintable(request.verdict.warnings.join(QLatin1Char('\n'))));
        // The joined text the write refuses with is the verdict's, line for line.
        QCOMPARE(request.refusal, request.verdict.refusals.join(QLatin1Char(' ')));
        QCOMPARE(request.refusal.isEmpty(), request.verdict.ok());
        QCOMPARE(request.warnings, request.verdict.warnings);
    }

    void imageRequestCarriesItsRefusal_data()
    {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<bool>("allowEmpty");
        QTest::addColumn<bool>("refused");

        // QByteArray's constructor copies the bytes, so a row does not depend on the image it was
        // made from, which may be a temporary.
        const auto bytes = [](const PolicyImage& image) {
            return QByteArray(reinterpret_cast<const char*>(image.data()), int(image.size()));
        };
        PolicyImage erased;
        erased.fill(0xFF);
        QTest::newRow("erased-block") << bytes(erased) << false << true;
        QTest::newRow("erased-block-allowed") << bytes(erased) << true << false;
        QTest::newRow("a-policy") << bytes(policy::toImage(withLists({rule(kKeyboard)}, {})).image) << false
                                  << false;
        // Complements the erased block: here the image is encoded by toImage from a policy whose
        // lists are both empty, and it is refused too when allowEmpty is false.
        QTest::newRow("a-policy-with-no-rule")
            << bytes(policy::toImage(withLists({}, {})).image) << false << true;
        // The noise has the block's exact size, because the test compares sizes first and this row
        // is meant to be refused for its content.
        QByteArray noise(int(erased.size()), '\x5a');
        QTest::newRow("no-policy-at-all") << noise << false << true;
    }

    void imageRequestCarriesItsRefusal()
    {
        QFETCH(QByteArray, image);
        QFETCH(bool, allowEmpty);
        QFETCH(bool, refused);

        PolicyImage block{};
        // std::copy does not check the destination's bounds, so the sizes must agree before the
        // bytes are copied into the block.
        QCOMPARE(image.size(), int(block.size()));
        std::copy(image.cbegin(), image.cend(), block.begin());
        const deviceops::WriteRequest request = deviceops::imageWriteRequest(block, allowEmpty);
        QCOMPARE(request.refusal.isEmpty(), !refused);
        QCOMPARE(request.verdict.ok(), !refused);
        // A refused image has exactly one refusal, the same string as request.refusal, and an
        // accepted one has an empty list.
        QCOMPARE(request.verdict.refusals, refused ? QStringList{request.refusal} : QStringList{});
    }
};

QTEST_GUILESS_MAIN(tst_WriteRequest)
#include "tst_writerequest.moc"
