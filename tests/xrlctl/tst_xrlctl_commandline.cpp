// xrlctl's command line as every command shares it: usage errors and
// failures before any device, file names shown escaped, --help, -q, -v and
// --version.

#include "xrlctltest.h"

#include "policy/printable.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <sys/stat.h>

#include <memory>

// The tests run xrlctl as a program and judge it by its exit code and its two output streams, and
// where devices matter also by the simulators' memory and traces. Rows name files by placeholder
// words such as FILE or OUT, which the test swaps for real paths just before the run. Simulators
// are started inside each test, so a row can rely on the state its test sets up and not on an
// earlier row.
class TestXrlctlCommandLine : public XrlctlTest
{
    Q_OBJECT

private slots:
    // Each row has a single fault: where the arguments are wrong the file is a good policy, and
    // where the file is wrong the arguments are good. Exit code 2 stands for a command line that
    // cannot be understood, 1 for one that is understood but fails.
    void badInput_data()
    {
        QTest::addColumn<QStringList>("args");   // FILE stands for the row's file
        QTest::addColumn<QString>("fileKind");   // policy, missing, fifo, text (then content)
        QTest::addColumn<QByteArray>("content"); // the file's bytes for "text"
        QTest::addColumn<QStringList>("faults"); // options of the simulator on COM5
        QTest::addColumn<bool>("holdPort");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("error"); // on stderr
        QTest::addColumn<bool>("otherPortWritten");

        // Six rules that differ only in their fourth field, "1000" to "1005", so they are no
        // duplicates and the list is just one over the limit of 5. The file itself can be read:
        // the expected error starts with the port and not with "failed to open".
        const QByteArray sixRules = [] {
            policy::Policy p = policyA();
            p.whiteList.clear();
            for (int i = 0; i < 6; ++i)
                p.whiteList << rule({"03", "*", "*", QString::number(0x1000 + i, 16), "*", "*", "*"},
                                    {true, true, true, true});
            return policy::toJson(p);
        }();
        const QByteArray eightChannels = policy::toJson(policyEight());
        // White space after a JSON document is allowed, so the size is the only thing wrong with
        // this file.
        const QByteArray tooLarge = policy::toJson(policyA()) + QByteArray(1024 * 1024, ' ');
        const QStringList none;

        // A name far from every command's or option's: no guess.
        QTest::newRow("unknown-command")
            << QStringList{"frobnicate", "FILE", "--port", "5"} << "policy" << QByteArray() << none << false
            << 2 << "unknown command frobnicate\n"
            << false;
        // The line break that ends the expected text matters here and in the row above: the check
        // only looks for the text somewhere in stderr, and without the break it would also accept
        // a guess added after the name.
        QTest::newRow("unknown-option")
            << QStringList{"write", "FILE", "--port", "5", "--forcefully"} << "policy" << QByteArray() << none
            << false << 2 << "unknown option --forcefully\n"
            << false;
        // A name one or two edits from one: that one is named.
        QTest::newRow("mistyped-command-two-letters-swapped")
            << QStringList{"wirte", "FILE", "--port", "5"} << "policy" << QByteArray() << none << false << 2
            << "unknown command wirte: did you mean 'write'?\n"
            << false;
        QTest::newRow("mistyped-command-letter-missing")
            << QStringList{"restor", "FILE", "--port", "5"} << "policy" << QByteArray() << none << false << 2
            << "unknown command restor: did you mean 'restore'?\n"
            << false;
        // Case is ignored when looking for a near name, since "red" is one letter from "read" but
        // "RED" shares none with it. The message still shows what was typed.
        QTest::newRow("mistyped-short-command-in-capitals")
            << QStringList{"RED", "--port", "5"} << "policy" << QByteArray() << none << false << 2
            << "unknown command RED: did you mean 'read'?\n"
            << false;
        QTest::newRow("mistyped-option")
            << QStringList{"write", "FILE", "--port", "5", "--forse"} << "policy" << QByteArray() << none
            << false << 2 << "unknown option --forse: did you mean '--force'?\n"
            << false;
        // The name is cut off at the equals sign before it is compared, so neither the lookup nor
        // the message contains the value.
        QTest::newRow("mistyped-option-with-a-value")
            << QStringList{"write", "FILE", "--prot=5"} << "policy" << QByteArray() << none << false << 2
            << "unknown option --prot: did you mean '--port'?\n"
            << false;
        // Only the command's own options are guessed: --check is write's, not restore's.
        QTest::newRow("mistyped-option-of-another-command")
            << QStringList{"restore", "FILE", "--port", "5", "--chek"} << "policy" << QByteArray() << none
            << false << 2 << "unknown option --chek\n"
            << false;
        // The smallest number allowed is 1; 0 is refused and not taken as "no limit".
        QTest::newRow("jobs-zero")
            << QStringList{"write", "FILE", "--port", "5", "--jobs", "0"} << "policy" << QByteArray() << none
            << false << 2 << "--jobs 0 is not a number of ports: give a whole number from 1" << false;
        QTest::newRow("jobs-not-a-number")
            << QStringList{"info", "--all", "--jobs", "many"} << "policy" << QByteArray() << none << false << 2
            << "--jobs many is not a number of ports: give a whole number from 1" << false;
        // Both values would be fine alone; it is the repetition that is refused, so neither the
        // first nor the last one wins silently.
        QTest::newRow("jobs-twice")
            << QStringList{"diff", "FILE", "--port", "5", "--jobs", "2", "--jobs", "3"} << "policy" << QByteArray()
            << none << false << 2 << "--jobs may be given once" << false;
        // The option exists for write, info and diff, but read does not take it, and it is refused
        // like an unknown one.
        QTest::newRow("jobs-of-read")
            << QStringList{"read", "--port", "5", "--jobs", "2"} << "policy" << QByteArray() << none << false << 2
            << "unknown option --jobs" << false;
        // The option is the last argument, so there is nothing left to take as its value.
        QTest::newRow("option-without-value")
            << QStringList{"write", "FILE", "--port"} << "policy" << QByteArray() << none << false << 2
            << "--port needs a value" << false;
        QTest::newRow("no-port") << QStringList{"write", "FILE"} << "policy" << QByteArray() << none << false
                                 << 2 << "no port given" << false;
        // A name that cannot be a port is a usage error, exit code 2. The next two rows give a
        // port or a path that could be one but is not there, and end with 1.
        QTest::newRow("not-a-port-name")
            << QStringList{"write", "FILE", "--port", "COMX"} << "policy" << QByteArray() << none << false
            << 2 << "COMX is not a port" << false;
        // The message lists exactly the two simulators the test starts, so starting another one
        // there changes this text.
        QTest::newRow("port-not-present")
            << QStringList{"write", "FILE", "--port", "9"} << "policy" << QByteArray() << none << false << 1
            << "COM9: The port is not present; present ports: COM5, COM6" << false;
        QTest::newRow("path-not-a-port")
            << QStringList{"write", "FILE", "--port", "/dev/null"} << "policy" << QByteArray() << none
            << false << 1 << "/dev/null is not behind any COM port" << false;
        QTest::newRow("port-held-by-another-program")
            << QStringList{"write", "FILE", "--port", "5"} << "policy" << QByteArray() << none << true << 1
            << "COM5: Failed to obtain hardware configuration. Error: Device or resource busy" << false;
        // Only the start of the message is checked, here and in the next three rows; the reason
        // that follows it is left open.
        QTest::newRow("missing-file") << QStringList{"write", "FILE", "--port", "5"} << "missing"
                                      << QByteArray() << none << false << 1 << "failed to open: " << false;
        QTest::newRow("not-json") << QStringList{"write", "FILE", "--port", "5"} << "text"
                                  << QByteArray("channelCount = 4\n") << none << false << 1
                                  << "failed to open: " << false;
        // Well-formed JSON, but an array; the row after it has an object of the right shape with a
        // channel count that is refused. With the row before, the three cover parsing, structure
        // and values in turn.
        QTest::newRow("not-a-policy")
            << QStringList{"write", "FILE", "--port", "5"} << "text" << QByteArray("[1, 2, 3]\n") << none
            << false << 1 << "failed to open: " << false;
        QTest::newRow("channel-count-6") << QStringList{"write", "FILE", "--port", "5"} << "text"
                                         << QByteArray(R"({"channelCount":6,"whitelist":[],"blacklist":[]})")
                                         << none << false << 1 << "failed to open: " << false;
        // Opening a FIFO for reading normally waits until somebody writes to it. Nobody does here,
        // so the kind of file has to be found out without such a wait, or the run would hang.
        QTest::newRow("fifo") << QStringList{"write", "FILE", "--port", "5"} << "fifo" << QByteArray() << none
                              << false << 1 << "failed to open: it is not a regular file" << false;
        QTest::newRow("too-large") << QStringList{"write", "FILE", "--port", "5"} << "text" << tooLarge
                                   << none << false << 1 << "failed to open: the file is larger than 1 MiB"
                                   << false;
        QTest::newRow("six-white-list-rules")
            << QStringList{"write", "FILE", "--port", "5"} << "text" << sixRules << none << false << 1
            << "COM5: The white list holds 6 rules; a device accepts at most 5 rules per list." << false;
        // The file is valid in itself. The fault shows only once the device has told its own
        // channel count, which is why the message carries the port and both numbers.
        QTest::newRow("channels-the-device-lacks")
            << QStringList{"write", "FILE", "--port", "5"} << "text" << eightChannels << none << false << 1
            << "COM5: Wrong channels configuration: Configured number of channels = 8. Number of channels on "
               "device = 4. Open or make a policy for 4 channels, or choose a device with 8 channels."
            << false;
        // COM5 answers both GET_INFO and one GET_DATA of the backup read, then no more, and is
        // gone; COM6 goes on.
        QTest::newRow("device-stops-among-several-ports")
            << QStringList{"write", "FILE", "--port", "5,6"} << "policy" << QByteArray()
            << QStringList{"--unplug-after 3", "--silent get-data", "--fault-skip get-data=1"} << false << 1
            << "COM5: The policy the device holds could not be read: COM port read failed with error : "
               "Input/output error. Nothing was written."
            << true;
        // A failure comes before the result of the check: the exit code is 1, not the 3 with which
        // --check reports a device that differs.
        QTest::newRow("check-of-a-file-that-fails")
            << QStringList{"write", "FILE", "--port", "5", "--check"} << "text" << QByteArray("{") << none
            << false << 1 << "failed to open: " << false;
        // "FILE.bin" makes the test name the file input.bin instead of input.xrl. At 100 bytes it
        // is 412 short of a raw image.
        QTest::newRow("restore-of-a-short-raw-image")
            << QStringList{"restore", "FILE.bin", "--port", "5"} << "text" << QByteArray(100, '\0') << none
            << false << 1 << "failed to open: a raw image holds exactly 512 bytes, this file 100" << false;
    }

    void badInput()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, fileKind);
        QFETCH(QByteArray, content);
        QFETCH(QStringList, faults);
        QFETCH(bool, holdPort);
        QFETCH(int, exitCode);
        QFETCH(QString, error);
        QFETCH(bool, otherPortWritten);

        // Both devices start with B while the good file holds A, so a write that got through would
        // show in their memory.
        const QByteArray before = imageOf(policyB());
        SimDevice* sim = startSim(5, 4, before, faults);
        SimDevice* other = startSim(6, 4, before);
        QVERIFY(sim && other);

        const bool raw = args.contains(QStringLiteral("FILE.bin"));
        const QString file = path(raw ? QStringLiteral("input.bin") : QStringLiteral("input.xrl"));
        // "missing" has no branch: the file is simply not created.
        if (fileKind == QLatin1String("policy"))
            QVERIFY(writeBytes(file, policy::toJson(policyA())));
        else if (fileKind == QLatin1String("text"))
            QVERIFY(writeBytes(file, content));
        else if (fileKind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        // The anchors restrict this to arguments that are the placeholder as a whole.
        args.replaceInStrings(QRegularExpression(QStringLiteral("^FILE(\\.bin)?$")), file);

        // Declared outside the block so that the port stays held until the test ends, for the run
        // with --json further down as well.
        std::unique_ptr<PortHolder> holder;
        if (holdPort) {
            holder = std::make_unique<PortHolder>(sim->linkPath());
            QVERIFY(holder->holds());
        }

        const Run run = xrlctl(args);
        QVERIFY2(run.exitCode == exitCode, qPrintable(run.describe()));
        QVERIFY2(run.err.contains(error.toUtf8()), qPrintable(run.describe()));

        // Nothing reached COM5: its memory is as before and it saw no PROD_SET_DATA.
        QCOMPARE(sim->policyBlock(), before);
        // The comparison of the memory alone would miss a block that was sent but not stored; the
        // simulator's trace shows it.
        QVERIFY2(!sim->errorOutput().contains(QStringLiteral("rx PROD_SET_DATA")),
                 qPrintable(sim->errorOutput()));
        QCOMPARE(other->policyBlock(), otherPortWritten ? imageOf(policyA()) : before);

        // With --json the same failure is one document with the same exit code.
        if (!args.contains(QStringLiteral("--check")) && !otherPortWritten) {
            // The row that writes COM6 is left out because a second run would not meet the same
            // state: COM6 holds A by then.
            const Run json = xrlctl(args << QStringLiteral("--json"));
            QCOMPARE(json.exitCode, exitCode);
            // fromJson() also reports text after the document as an error, so this proves that
            // stdout holds one document and nothing else. Usage errors are held to that too.
            QJsonParseError parseError{};
            const QJsonDocument document = QJsonDocument::fromJson(json.out, &parseError);
            QVERIFY2(parseError.error == QJsonParseError::NoError, qPrintable(json.describe()));
            QCOMPARE(document.object().value("exitCode").toInt(), exitCode);
            QCOMPARE(sim->policyBlock(), before);
        }
    }

    // A file name is the user's (or an attacker's) own text: shown, it can
    // neither forge a line of output nor drive the terminal; JSON keeps it.
    void aFileNameForgesNoLine_data()
    {
        // The rows cover both outcomes, a file that is read and one that is refused or absent,
        // because the name is shown in status lines as well as in error messages.
        QTest::addColumn<QStringList>("args"); // FILE is the file's path
        QTest::addColumn<QByteArray>("content"); // empty: the file does not exist
        QTest::addColumn<int>("exitCode");
        const QByteArray good = policy::toJson(policyA());
        QTest::newRow("validate-valid") << QStringList{"validate", "FILE"} << good << 0;
        QTest::newRow("validate-refused") << QStringList{"validate", "FILE"} << QByteArray("{\"channelCount\":5}") << 1;
        QTest::newRow("validate-missing") << QStringList{"validate", "FILE"} << QByteArray() << 1;
        QTest::newRow("show-valid") << QStringList{"show", "FILE"} << good << 0;
        QTest::newRow("show-missing") << QStringList{"show", "FILE"} << QByteArray() << 1;
        QTest::newRow("explain-valid")
            << QStringList{"explain", "FILE", "--device", "03:01:01:046d:c31c:0100"} << good << 0;
        // No simulator runs in this test, so COM9 is absent as well. The file's name must appear
        // in the output all the same, so the complaint has to be about the file.
        QTest::newRow("write-missing") << QStringList{"write", "FILE", "--port", "COM9"} << QByteArray() << 1;
    }

    void aFileNameForgesNoLine()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, content);
        QFETCH(int, exitCode);
        // The second line of the name looks like xrlctl's own report for a port, and the third
        // starts with the escape sequence that clears a terminal.
        const QString file = path(QStringLiteral("office\nCOM6: written and verified\n\x1b[2J.xrl"));
        // Each row uses the same name, so a file left by an earlier one must not turn a "missing"
        // row into a valid one.
        QFile::remove(file);
        if (!content.isEmpty())
            QVERIFY(writeBytes(file, content));
        args.replaceInStrings(QRegularExpression("^FILE$"), file);
        const Run run = xrlctl(args);
        QVERIFY2(run.exitCode == exitCode, qPrintable(run.describe()));
        const QByteArray shown = policy::displayPath(file).toUtf8();
        // Spells out the escaped form: a line break becomes a backslash and an n, the escape byte
        // becomes \x1b. Without this, a displayPath() that changed nothing would pass the next
        // check, which only compares the output with its result.
        QVERIFY2(shown.contains("office\\nCOM6: written and verified\\n\\x1b[2J.xrl"), shown.constData());
        QVERIFY2((run.out + run.err).contains(shown), qPrintable(run.describe()));
        // The line break put between the two streams keeps the first line of stderr from being
        // joined to an unfinished last line of stdout. No row names COM6 as a port, so a line
        // starting with it can only come from the file name.
        for (const QByteArray& line : (run.out + '\n' + run.err).split('\n'))
            QVERIFY2(!line.startsWith("COM6") && !line.contains('\x1b'), qPrintable(run.describe()));

        // JSON keeps the name as it is.
        if (args.first() == QLatin1String("validate")) {
            const Run json = xrlctl(args + QStringList{"--json"});
            // Compared after parsing, which undoes JSON's own escaping of control characters; the
            // program has to get the raw name back, fit for opening the file.
            QCOMPARE(json.json().value("files").toArray().first().toObject().value("file").toString(), file);
        }
    }

    void helpOfEveryCommand_data()
    {
        QTest::addColumn<QString>("command");
        for (const char* command :
             {"ports", "info", "read", "write", "diff", "validate", "restore", "audit", "show", "explain", "status"})
            QTest::newRow(command) << command;
    }

    void helpOfEveryCommand()
    {
        QFETCH(QString, command);
        const Run run = xrlctl({command, "--help"});
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.out.startsWith(QStringLiteral("Usage: xrlctl %1").arg(command).toUtf8()),
                 qPrintable(run.describe()));
        // Help that was asked for is a result, not an error: it goes to stdout and ends with 0,
        // and it works without the arguments the command otherwise needs.
        QVERIFY(run.err.isEmpty());
    }

    // -q leaves out the lines that say how each port or file went; errors stay
    // on stderr, and what was asked for (info's lines, a policy read to stdout,
    // a --json document) is still printed.
    void quietKeepsOnlyErrors_data()
    {
        // Both streams are compared exactly, so one extra line on either fails the row.
        QTest::addColumn<QStringList>("args"); // FILE: a policy for the 4-channel COM5
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("out");    // stdout exactly; "*": a policy file or a document
        QTest::addColumn<QStringList>("errors"); // stderr lines exactly

        QTest::newRow("write") << QStringList{"write", "FILE", "--port", "5", "-q"} << 0 << QByteArray()
                               << QStringList{};
        // The option is accepted before the command as well as after it.
        QTest::newRow("write-quiet-first") << QStringList{"-q", "write", "FILE", "--port", "5"} << 0 << QByteArray()
                                           << QStringList{};
        // The write to COM5 succeeds and is not mentioned. Only the failing port is, and its
        // message lists COM5 alone because this test starts one simulator.
        QTest::newRow("write-one-port-fails")
            << QStringList{"write", "FILE", "--port", "5,9", "--quiet"} << 1 << QByteArray()
            << QStringList{"COM9: The port is not present; present ports: COM5"};
        QTest::newRow("write-refused-channels")
            << QStringList{"write", "EIGHT", "--port", "5", "-q"} << 1 << QByteArray()
            << QStringList{
                   "COM5: Wrong channels configuration: Configured number of channels = 8. Number of "
                   "channels on device = 4. Open or make a policy for 4 channels, or choose a device with 8 "
                   "channels."};
        // The device is erased and so differs from the file. With -q the exit code 3 is all that
        // says so.
        QTest::newRow("diff-differs") << QStringList{"diff", "FILE", "--port", "5", "-q"} << 3 << QByteArray()
                                      << QStringList{};
        QTest::newRow("validate") << QStringList{"validate", "FILE", "MISSING", "-q"} << 1 << QByteArray()
                                  << QStringList{"File MISSING failed to open: No such file or directory"};
        // The line is the answer to the question, not a report on how the port went, so -q leaves
        // it.
        QTest::newRow("info-is-data") << QStringList{"info", "--port", "5", "-q"} << 0
                                      << QByteArray("COM5: 4 channels; attached: none; interfaces: none\n")
                                      << QStringList{};
        QTest::newRow("read-to-stdout-is-data") << QStringList{"read", "--port", "5", "-q"} << 0 << QByteArray("*")
                                                << QStringList{};
        QTest::newRow("read-to-file") << QStringList{"read", "--port", "5", "-o", "OUT", "-q"} << 0 << QByteArray()
                                      << QStringList{};
        // The name must not begin with "read-": the test gives a device a policy for such names
        // only, and this row needs an erased one.
        QTest::newRow("erased-device-read-says-so")
            << QStringList{"read", "--port", "5", "-o", "OUT", "-q"} << 1 << QByteArray()
            << QStringList{
                   "COM5: The device holds no policy: it is erased. Nothing was saved; --raw -o FILE saves "
                   "its bytes."};
        // The erased device differs from the file, hence the exit code 3 of --check.
        QTest::newRow("json-document-stays")
            << QStringList{"write", "FILE", "--port", "5", "--check", "--json", "-q"} << 3 << QByteArray("*")
            << QStringList{};
        // A usage error keeps both of its lines, the reason and the pointer to the command's help.
        QTest::newRow("usage-error") << QStringList{"write", "FILE", "-q"} << 2 << QByteArray()
                                     << QStringList{"xrlctl: no port given: use --port P or --all",
                                                    "Try 'xrlctl write --help'."};
        QTest::newRow("with-v") << QStringList{"info", "--port", "5", "-q", "-v"} << 2 << QByteArray()
                                << QStringList{"xrlctl: -q and -v exclude each other", "Try 'xrlctl info --help'."};
    }

    void quietKeepsOnlyErrors()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, out);
        QFETCH(QStringList, errors);

        // The rows "read-..." read a device that holds a policy; every other row's is erased.
        const bool holdsPolicy = QByteArray(QTest::currentDataTag()).startsWith("read-");
        // An empty image leaves the device erased.
        QVERIFY(startSim(5, 4, holdsPolicy ? imageOf(policyA()) : QByteArray()));
        const QString file = policyFile(QStringLiteral("a.xrl"), policyA());
        const QString eight = policyFile(QStringLiteral("eight.xrl"), policyEight());
        args.replaceInStrings(QRegularExpression(QStringLiteral("^FILE$")), file);
        args.replaceInStrings(QRegularExpression(QStringLiteral("^EIGHT$")), eight);
        args.replaceInStrings(QRegularExpression(QStringLiteral("^MISSING$")), path(QStringLiteral("missing.xrl")));
        args.replaceInStrings(QRegularExpression(QStringLiteral("^OUT$")), path(QStringLiteral("out.xrl")));
        // Not anchored, unlike the replacements in the arguments, because the placeholder stands
        // in the middle of a message here.
        errors.replaceInStrings(QStringLiteral("MISSING"), path(QStringLiteral("missing.xrl")));

        const Run run = xrlctl(args);
        QVERIFY2(run.exitCode == exitCode, qPrintable(run.describe()));
        if (out == "*") {
            // A policy file and a --json document are both JSON objects, so one check serves for
            // the rows marked "*".
            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(run.out, &error);
            QVERIFY2(error.error == QJsonParseError::NoError && document.isObject(), qPrintable(run.describe()));
        } else {
            QVERIFY2(run.out == out, qPrintable(run.describe()));
        }
        const QString err = QString::fromUtf8(run.err);
        // Splitting text that ends in a line break leaves one empty string at the end, and
        // splitting empty text gives just that one. Only this is dropped, so a blank line
        // elsewhere still makes the lists differ.
        QStringList lines = err.split(QLatin1Char('\n'));
        if (lines.last().isEmpty())
            lines.removeLast();
        QVERIFY2(lines == errors, qPrintable(run.describe()));
        // The same command without -q prints its status lines: -q is what hid them.
        if (out.isEmpty() && exitCode != 2 && !args.contains(QStringLiteral("write"))) {
            QStringList loud = args;
            loud.removeAll(QStringLiteral("-q"));
            loud.removeAll(QStringLiteral("--quiet"));
            const Run plain = xrlctl(loud);
            QVERIFY2(plain.exitCode == exitCode && !plain.out.isEmpty(), qPrintable(plain.describe()));
        }
    }

    // -v: one line on stderr per exchange with a device, after the port's
    // name: the command, the bytes sent and received as the simulator saw and
    // sent them, and the time it took. stdout is what it is without -v.
    void verboseTracesEachExchange_data()
    {
        QTest::addColumn<QStringList>("args"); // FILE: a policy for the 4-channel devices
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("commands"); // the exchanges' commands on COM5, in order
        QTest::addColumn<QString>("pool");         // the line saying how many ports run at once; none: ""

        const QStringList info{"get-info", "get-data", "get-data", "get-data"};
        // One get-info and then sixteen get-data, 17 exchanges in all for the whole block.
        QStringList readImage{"get-info"};
        for (int i = 0; i < 16; ++i)
            readImage << "get-data";
        QTest::newRow("info") << QStringList{"info", "--port", "5", "-v"} << 0 << info
                              << "ports: 1, worked on at once: 1";
        QTest::newRow("info-verbose-first") << QStringList{"--verbose", "info", "--port", "5"} << 0 << info
                                            << "ports: 1, worked on at once: 1";
        // The devices are erased: --raw saves the block all the same.
        QTest::newRow("read") << QStringList{"read", "--port", "5", "--raw", "-o", "OUT", "-v"} << 0 << readImage
                              << "";
        // An empty list means that the order of commands is not compared for this row. The bytes
        // of each exchange are still checked against the simulators.
        QTest::newRow("write-two-ports") << QStringList{"write", "FILE", "--port", "5,6", "--no-backup", "-v"}
                                         << 0 << QStringList{} << "ports: 2, worked on at once: 2";
        // The same two ports, but --jobs 1 lowers the number worked on at once from 2 to 1.
        QTest::newRow("write-two-ports-one-job")
            << QStringList{"write", "FILE", "--port", "5,6", "--no-backup", "--jobs", "1", "-v"} << 0
            << QStringList{} << "ports: 2, worked on at once: 1";
        QTest::newRow("validate-no-device")
            << QStringList{"validate", "FILE", "-v"} << 0 << QStringList{} << "";
    }

    void verboseTracesEachExchange()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QStringList, commands);
        QFETCH(QString, pool);

        // Both simulators run in every row, also when only COM5 is named: COM6 then shows that a
        // device nobody asked for gets no traffic.
        QList<SimDevice*> sims{startSim(5, 4), startSim(6, 4)};
        QVERIFY(sims.at(0) && sims.at(1));
        const QString file = policyFile(QStringLiteral("a.xrl"), policyA());
        args.replaceInStrings(QRegularExpression(QStringLiteral("^FILE$")), file);
        args.replaceInStrings(QRegularExpression(QStringLiteral("^OUT$")), path(QStringLiteral("out.xrl")));

        const Run run = xrlctl(args);
        QVERIFY2(run.exitCode == exitCode, qPrintable(run.describe()));
        // With no device there is no exchange to trace and no pool to report, so stderr must be
        // empty and the comparisons below do not apply.
        const bool touchesDevices = args.first() != QLatin1String("validate");
        if (!touchesDevices) {
            QVERIFY2(run.err.isEmpty(), qPrintable(run.describe()));
            return;
        }

        // Captures port, command, bytes sent, bytes received and time, as in "COM5: get-info sent
        // 01 02; received 03; 1.5 ms". At least one byte is needed in each direction, so an
        // exchange without an answer would not match.
        const QRegularExpression traced(QStringLiteral(
            R"(^(COM\d+): (get-info|get-data|set-data) sent ([0-9a-f]{2}(?: [0-9a-f]{2})*); received ([0-9a-f]{2}(?: [0-9a-f]{2})*); (\d+\.\d) ms$)"));
        // The open-file limit depends on the machine the test runs on, so it has to be there but
        // is left out of the captured text.
        const QRegularExpression poolLine(
            QStringLiteral(R"(^(ports: \d+, worked on at once: \d+) \(open-file limit: (\d+|none)\)$)"));
        // Kept per port because the lines of two ports worked on at once may be mixed in any
        // order; only the order within one port is fixed.
        QHash<QString, QStringList> sent, received, order;
        QStringList pools;
        // Each line on stderr must be of one kind or the other, so any stray message fails the
        // test.
        for (const QString& line : QString::fromUtf8(run.err).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QRegularExpressionMatch p = poolLine.match(line);
            if (p.hasMatch()) {
                pools << p.captured(1);
                continue;
            }
            const QRegularExpressionMatch m = traced.match(line);
            QVERIFY2(m.hasMatch(), qPrintable(QStringLiteral("not a trace line: ") + line));
            const double ms = m.captured(5).toDouble();
            // Only a sanity limit of two minutes; how long an exchange takes depends on the
            // machine.
            QVERIFY2(ms >= 0 && ms < 120000, qPrintable(line));
            order[m.captured(1)] << m.captured(2);
            sent[m.captured(1)] << m.captured(3);
            received[m.captured(1)] << m.captured(4);
        }
        if (!commands.isEmpty())
            QCOMPARE(order.value("COM5"), commands);
        // Said once, before the first exchange.
        QCOMPARE(pools, pool.isEmpty() ? QStringList() : QStringList{pool});
        if (!pool.isEmpty())
            QVERIFY2(QString::fromUtf8(run.err).startsWith(QStringLiteral("ports: ")),
                     qPrintable(run.describe()));

        // What each simulator took and answered, in its own trace (written
        // before the answer leaves, so complete once xrlctl has ended).
        const QRegularExpression rx(QStringLiteral(R"(^xrl-device-sim: rx .*\(\d+ bytes[,)].*: ([0-9a-f ]+)$)"));
        // The simulator prints bytes in the same form as xrlctl, lower-case pairs with single
        // blanks, so the captured texts can be compared without decoding them.
        const QRegularExpression tx(QStringLiteral(R"(^xrl-device-sim: tx \d+ bytes: ([0-9a-f ]+)$)"));
        for (SimDevice* sim : sims) {
            const QString port = QStringLiteral("COM%1").arg(sim->port());
            QStringList took, answered;
            for (const QString& line : sim->errorOutput().split(QLatin1Char('\n'))) {
                const QRegularExpressionMatch r = rx.match(line);
                if (r.hasMatch())
                    took << r.captured(1);
                const QRegularExpressionMatch t = tx.match(line);
                if (t.hasMatch())
                    answered << t.captured(1);
            }
            const bool asked = args.contains(QStringLiteral("5,6")) || sim->port() == 5;
            // Works both ways: a device that was asked must have seen traffic, and one that was
            // not must have seen none.
            QVERIFY2(asked == !took.isEmpty(), qPrintable(sim->errorOutput()));
            // Comparing whole lists checks number and order as well as content: an exchange that
            // is missing, doubled or out of place in the trace shows up here.
            QVERIFY2(sent.value(port) == took, qPrintable(run.describe() + sim->errorOutput()));
            QVERIFY2(received.value(port) == answered, qPrintable(run.describe() + sim->errorOutput()));
        }

        // Without -v: the same stdout (for a write, the other policy's lines), no trace.
        QStringList plain = args;
        plain.removeAll(QStringLiteral("-v"));
        plain.removeAll(QStringLiteral("--verbose"));
        if (args.first() == QLatin1String("write"))
            plain.replaceInStrings(file, policyFile(QStringLiteral("b.xrl"), policyB()));
        const Run quiet = xrlctl(plain);
        QVERIFY2(quiet.exitCode == exitCode && quiet.out == run.out && quiet.err.isEmpty(),
                 qPrintable(quiet.describe() + QStringLiteral("\n-v:\n") + run.describe()));
    }

    // --version is in --help, and prints the version.
    void versionIsListed()
    {
        const Run help = xrlctl({"--help"});
        QVERIFY2(help.exitCode == 0 && help.out.contains("--version") && help.out.contains("-q") &&
                     help.out.contains("-v"),
                 qPrintable(help.describe()));
        const Run version = xrlctl({"--version"});
        // At least one dot is required and nothing may follow the line break: "xrlctl 1.2"
        // matches, "xrlctl 1" does not.
        QVERIFY2(version.exitCode == 0 && QRegularExpression(QStringLiteral(R"(^xrlctl \d+(\.\d+)+\n$)"))
                                              .match(QString::fromUtf8(version.out))
                                              .hasMatch(),
                 qPrintable(version.describe()));
    }
};

QTEST_GUILESS_MAIN(TestXrlctlCommandLine)
#include "tst_xrlctl_commandline.moc"
