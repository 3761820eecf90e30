// Where a Device batch's MAC addresses come from besides the file, against a real kestod: the
// MAC addresses box, the rows selected in a listing (deleted after one question, the listing
// read again), the failed rows of the last run (Retry failed rows sends only those), and the
// same batch carried on after the server forgot the login (the password asked once).
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <filesystem>
#include <string>

#include "app/kesto/device_dialog.h"
#include "app/kesto/device_table_view.h"
#include "app/kesto/user_dialog.h"
#include "app/kit/window/keyboard_access.h"
#include "app/results/results_view.h"
#include "app_test_support.h"
#include "kestod_fixture.h"
#include "room_main.h"
#include "temp_dir.h"

using namespace velquor::app;
using velquor::testing::controlAs;
using velquor::testing::KestodFixture;
using velquor::testing::MessageBoxClicker;
using velquor::testing::q;
using velquor::testing::RealMessagesPrompter;
using velquor::testing::runAndWait;
using velquor::testing::TempDir;
using velquor::testing::waitFor;
using velquor::testing::writeFile;

namespace {

constexpr const char* kServerText = "https://prov.example/";

// The MACs the account holds, as its listing in the window shows them.
QStringList listed(CDevice& device) {
    if (!runAndWait(device, kListDevicesButton)) return {"<list did not run>"};
    auto* view = device.findChild<DeviceTableView*>();
    if (view == nullptr) return {"<no listing>"};
    QStringList macs;
    const QAbstractItemModel* shown = view->table()->model();
    for (int row = 0; row < shown->rowCount(); ++row) {
        macs << shown->index(row, 0).data().toString();
    }
    return macs;
}

// The texts of the boxes answered since the first `from` of them.
QStringList textsSince(const MessageBoxClicker& clicker, qsizetype from) {
    return clicker.seenTexts().mid(from);
}

struct Session {
    explicit Session(const KestodFixture& server, const char* user = "hank")
        : device(prompter, user, server.endpoint()) {
        velquor::testing::makeOperator(server.endpoint(), server.chiefPassword(), user, "pw");
        device.show();
        controlAs<QComboBox>(device, kServerCombo)->setEditText(kServerText);
    }
    void type(const QString& macs) {
        controlAs<QPlainTextEdit>(device, kMacAddressesEdit)->setPlainText(macs);
    }
    RealMessagesPrompter prompter;
    CDevice device;
};

}  // namespace

class DeviceSourcesTest : public QObject {
    Q_OBJECT

private slots:
    void aDeviceSheetIsTakenByItsColumnAAfterOneQuestionNamingTheCount() {
        KestodFixture server;
        Session hank(server);
        const std::filesystem::path sheet =
            std::filesystem::path(VELQUOR_SOURCE_DIR) / "examples" / "devices.csv";
        controlAs<QLineEdit>(hank.device, kMacFileEdit)->setText(q(sheet));
        MessageBoxClicker clicker({QMessageBox::Yes, QMessageBox::Ok});
        QVERIFY(runAndWait(hank.device, kAddDeviceButton));
        QVERIFY(waitFor([&] { return clicker.seenTexts().size() >= 2; }));
        QVERIFY2(clicker.seenTexts().first().startsWith(
                     "devices.csv is not a MAC file, but its column A holds 5 MAC address"),
                 qPrintable(clicker.seenTexts().first()));
        QCOMPARE(listed(hank.device), QStringList({"001565a1b2c1", "001565a1b2c2", "001565a1b2c3",
                                                   "001565a1b2c4", "001565a1b2c5"}));
    }

    // A second question, naming the count, sends each phone its row's Server text; the
    // listing shows a password in one masked.
    void aDeviceSheetsServerColumnGivesEachPhoneItsOwnServerText() {
        KestodFixture server;
        Session hank(server);
        TempDir dir;
        writeFile(dir / "sites.csv",
                  "MAC,Name,server\n02dd00000001,a,https://tech:S3cret@prov.example/a/\n"
                  "02dd00000002,b,\n");
        controlAs<QLineEdit>(hank.device, kMacFileEdit)->setText(q(dir / "sites.csv"));
        MessageBoxClicker clicker({QMessageBox::Yes, QMessageBox::Yes, QMessageBox::Ok});
        QVERIFY(runAndWait(hank.device, kAddDeviceButton));
        QVERIFY(waitFor([&] { return clicker.seenTexts().size() >= 3; }));
        QVERIFY2(clicker.seenTexts().at(1).startsWith(
                     "Column C of sites.csv is headed server and gives 1 phone"),
                 qPrintable(clicker.seenTexts().at(1)));
        QCOMPARE(listed(hank.device), (QStringList{"02dd00000001", "02dd00000002"}));
        const QAbstractItemModel* shown =
            hank.device.findChild<DeviceTableView*>()->table()->model();
        QCOMPARE(shown->index(0, 1).data().toString(),
                 QString("https://tech:****@prov.example/a/"));
        QCOMPARE(shown->index(1, 1).data().toString(), QString(kServerText));
    }

    void typedMacsAreAddedWithoutAFileAndListedSelectionsAreDeleted() {
        KestodFixture server;
        Session hank(server);
        MessageBoxClicker clicker({QMessageBox::Yes, QMessageBox::Ok});
        // No MAC file at all: the box's addresses, in any spelling and separation.
        hank.type(QStringLiteral("02:CC:00:00:00:01, 02-cc-00-00-00-02\n02cc00000003"));
        QVERIFY(runAndWait(hank.device, kAddDeviceButton));
        QCOMPARE(clicker.seenTexts(), QStringList{"Add device completely!"});
        QCOMPARE(listed(hank.device),
                 (QStringList{"02cc00000001", "02cc00000002", "02cc00000003"}));

        auto* view = hank.device.findChild<DeviceTableView*>();
        QVERIFY(view->deleteButton()->isVisible());
        QVERIFY(!view->deleteButton()->isEnabled());
        // The filter the operator typed stays through the deletion and the refresh.
        view->filterBox()->setText(QStringLiteral("02cc"));
        view->table()->selectRow(0);
        view->table()->selectionModel()->select(
            view->table()->model()->index(2, 0),
            QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QCOMPARE(velquor::app::withoutAltKey(view->deleteButton()->text()),
                 QStringLiteral("Delete selected (2)"));
        const qsizetype from = clicker.seen().size();
        view->deleteButton()->click();
        QVERIFY(waitFor([&] { return clicker.seen().size() >= from + 2 && !hank.device.isBusy(); },
                        20000));
        QCOMPARE(textsSince(clicker, from), (QStringList{"Deregister 2 devices from 127.0.0.1?",
                                                         "Delete device completely!"}));
        // The same listing is read again by itself, without the two, and is put back on top.
        QVERIFY(waitFor([&] { return view->table()->model()->rowCount() == 1; }, 20000));
        QCOMPARE(hank.device.findChildren<DeviceTableView*>().size(), 1);
        QCOMPARE(view->filterBox()->text(), QStringLiteral("02cc"));
        QVERIFY(waitFor([&] { return QApplication::activeWindow() == view; }));
        // The results name the MACs deleted; a selection has no cells to show.
        ResultsView* results = hank.device.findChild<ResultsView*>();
        QVERIFY(results);
        QCOMPARE(results->table()->model()->headerData(0, Qt::Horizontal).toString(),
                 QStringLiteral("MAC"));
        QCOMPARE(results->table()->model()->index(0, 0).data().toString(),
                 QStringLiteral("02cc00000001"));
        QCOMPARE(listed(hank.device), QStringList{"02cc00000002"});
        QCOMPARE(clicker.unreachable(), QStringList());
    }

    // A typed cell that is no MAC address: one question that names only that kind of row;
    // Cancel sends nothing.
    void aTypedCellThatIsNoMacIsAskedAboutOnce() {
        KestodFixture server;
        Session hank(server);
        MessageBoxClicker clicker({QMessageBox::Cancel, QMessageBox::Ok});
        hank.type(QStringLiteral("02:CC:00:00:00:09 not-a-mac 02cc0000000a"));
        QVERIFY(velquor::testing::clickControl(hank.device, kAddDeviceButton));
        QVERIFY(waitFor([&] { return !clicker.seen().isEmpty() && !hank.device.isBusy(); }));
        QCOMPARE(clicker.seenTexts(),
                 QStringList{"1 of 3 rows cannot be used (not MAC addresses)."});
        const std::string devices = server.runTool({"devices"});
        QVERIFY2(devices.find("02cc") == std::string::npos, devices.c_str());
    }

    // Another account's phone fails, but that hold can end (the account or chief frees it):
    // a retry is offered for it.
    void aRetryIsOfferedForAPhoneAnotherAccountHolds() {
        KestodFixture server;
        Session ivy(server, "ivy");
        MessageBoxClicker clicker({QMessageBox::Yes, QMessageBox::Ok});
        ivy.type(QStringLiteral("02:dd:00:00:00:02"));
        QVERIFY(runAndWait(ivy.device, kAddDeviceButton));
        Session hank(server);
        hank.type(QStringLiteral("02:dd:00:00:00:01 02:dd:00:00:00:02"));
        QVERIFY(runAndWait(hank.device, kAddDeviceButton));
        ResultsView* results = hank.device.findChild<ResultsView*>();
        QVERIFY(results);
        QCOMPARE(results->table()->model()->index(1, 2).data().toString(),
                 QStringLiteral("registered to another account"));
        QVERIFY(!results->retryButton()->isHidden());
    }

    // The rows a retry sends take their place among the first run's rows: a row it did not
    // send (here one refused as no MAC address) stays as the first run left it, and the
    // filters the operator set on the first run's results stay on the merged ones.
    void aRetrysRowsAreMergedIntoTheFirstRunsResults() {
        KestodFixture server;
        Session hank(server);
        MessageBoxClicker clicker({QMessageBox::Yes, QMessageBox::Ok});
        hank.type(QStringLiteral("02:ef:00:00:00:01"));
        QVERIFY(runAndWait(hank.device, kAddDeviceButton));
        QVERIFY(server.stop());
        server.restart();  // the login ends; the new login is declined

        hank.type(QStringLiteral("02:ef:00:00:01:01 not-a-mac 02:ef:00:00:01:02"));
        QVERIFY(runAndWait(hank.device, kAddDeviceButton));
        ResultsView* results = hank.device.findChild<ResultsView*>();
        QVERIFY(results);
        QCOMPARE(velquor::app::withoutAltKey(results->retryButton()->text()),
                 QStringLiteral("Retry failed rows (2)"));

        results->failuresOnlyBox()->setChecked(true);
        QCOMPARE(results->visibleRowCount(), 3);
        hank.prompter.files.queuePassword(QStringLiteral("pw"));
        results->retryButton()->click();
        QVERIFY(waitFor(
            [&] {
                auto* latest = hank.device.findChild<ResultsView*>();
                return latest != nullptr && latest != results && !hank.device.isBusy();
            },
            20000));
        ResultsView* merged = hank.device.findChild<ResultsView*>();
        QVERIFY(merged->failuresOnlyBox()->isChecked());
        QCOMPARE(merged->visibleRowCount(), 1);  // the refused row is the one problem left
        merged->failuresOnlyBox()->setChecked(false);
        QCOMPARE(merged->visibleRowCount(), 3);
        const QAbstractItemModel* rows = merged->table()->model();
        QStringList outcomes;
        for (int row = 0; row < rows->rowCount(); ++row) {
            outcomes << rows->index(row, 0).data().toString() + ' ' +
                            rows->index(row, 1).data().toString();
        }
        outcomes.sort();
        QCOMPARE(outcomes, (QStringList{"02:ef:00:00:01:01 added", "02:ef:00:00:01:02 added",
                                        "not-a-mac refused"}));
        QVERIFY(merged->retryButton()->isHidden());
        QCOMPARE(hank.device.lastSummary()->results.size(), 3u);
    }

    // Your own phone is asked about with the server text it points at now beneath the
    // product's question.
    void theReplaceQuestionSaysWhatTheMacIsRegisteredWith() {
        KestodFixture server;
        Session hank(server);
        MessageBoxClicker clicker({QMessageBox::Yes, QMessageBox::Ok});
        hank.type(QStringLiteral("02:ab:00:00:00:01"));
        controlAs<QComboBox>(hank.device, kServerCombo)->setEditText("https://old.example/");
        QVERIFY(runAndWait(hank.device, kAddDeviceButton));
        controlAs<QComboBox>(hank.device, kServerCombo)->setEditText(kServerText);
        const qsizetype from = clicker.seen().size();
        QVERIFY(runAndWait(hank.device, kAddDeviceButton));
        QCOMPARE(textsSince(clicker, from),
                 (QStringList{"02:ab:00:00:00:01 exist,replace it?", "Add device completely!"}));
        QCOMPARE(clicker.seen()[from].informativeText,
                 QStringLiteral("Registered to this account now with: https://old.example/\n"
                                "Replacing registers it with: https://prov.example/"));
    }

    // chief sees a user's devices and, deleting the user, is told how many there are and
    // frees them in the same step: none is stranded on the server.
    void deletingAUserSaysHowManyDevicesItHasAndFreesThem() {
        KestodFixture server;
        Session dave(server, "dave");
        MessageBoxClicker clicker({QMessageBox::Yes, QMessageBox::Ok});
        dave.type(QStringLiteral("02:da:00:00:00:01 02:da:00:00:00:02"));
        QVERIFY(runAndWait(dave.device, kAddDeviceButton));

        RealMessagesPrompter prompter;
        CUser users(prompter, server.endpoint());
        users.show();
        controlAs<QLineEdit>(users, kUserNameEdit)->setText(QStringLiteral("dave"));
        QVERIFY(runAndWait(users, kListUserDevicesButton));
        auto* view = users.findChild<DeviceTableView*>();
        QVERIFY(view);
        QCOMPARE(view->windowTitle(), QStringLiteral("Devices of dave"));
        QCOMPARE(view->table()->model()->rowCount(), 2);
        QVERIFY(view->deleteButton()->isHidden());

        const qsizetype from = clicker.seen().size();
        QVERIFY(runAndWait(users, kDeleteUserButton));
        QVERIFY(waitFor([&] { return clicker.seen().size() >= from + 3 && !users.isBusy(); }));
        QCOMPARE(textsSince(clicker, from),
                 (QStringList{"Delete user dave?", "Free the 2 devices of dave too?",
                              "Delete user successed!"}));
        QCOMPARE(clicker.seen()[from].informativeText,
                 QStringLiteral("dave has 2 registered devices."));
        const std::string devices = server.runTool({"devices"});
        QVERIFY2(devices.find("02da") == std::string::npos, devices.c_str());
    }

    void aBatchAfterTheServerForgotTheLoginAsksThePasswordOnceAndFinishes() {
        // The progress dialog is up at once: the password box must come up on it.
        velquor::testing::ShowDelay atOnce(0);
        KestodFixture server;
        Session hank(server);
        MessageBoxClicker clicker({QMessageBox::Yes, QMessageBox::Ok});
        hank.type(QStringLiteral("02:ee:00:00:00:01"));
        QVERIFY(runAndWait(hank.device, kAddDeviceButton));
        QVERIFY(server.stop());
        server.restart();  // its logins end with it

        QString macs;
        for (int i = 0; i < 40; ++i)
            macs += QStringLiteral("02:ee:00:00:01:%1\n").arg(i, 2, 16, QChar('0'));
        hank.type(macs);
        hank.prompter.files.queuePassword(QStringLiteral("pw"));
        const qsizetype from = clicker.seen().size();
        QVERIFY(runAndWait(hank.device, kAddDeviceButton));
        QCOMPARE(hank.prompter.files.passwordQuestions(),
                 QStringList{"Your login to 127.0.0.1 has ended. Log in again to go on?"});
        QCOMPARE(textsSince(clicker, from), QStringList{"Add device completely!"});
        QCOMPARE(hank.prompter.misplacedPasswordBoxes, QStringList());
        QCOMPARE(listed(hank.device).size(), 41);

        // Declined: nothing more is sent, the rest is "not sent" and can be retried.
        QVERIFY(server.stop());
        server.restart();
        hank.type(QStringLiteral("02:ee:00:00:02:01 02:ee:00:00:02:02"));
        QVERIFY(runAndWait(hank.device, kAddDeviceButton));
        QCOMPARE(hank.prompter.files.passwordQuestions().size(), 2);
        ResultsView* results = hank.device.findChild<ResultsView*>();
        QVERIFY(results);
        QCOMPARE(velquor::app::withoutAltKey(results->retryButton()->text()),
                 QStringLiteral("Retry failed rows (2)"));
        QCOMPARE(results->table()->model()->index(0, 1).data().toString(),
                 QStringLiteral("not sent"));
    }
};

VELQUOR_ROOM_TEST(DeviceSourcesTest)
#include "device_sources_test.moc"
