// The site table: the problems filter and the text filter over the phones' rows, the row
// number sorted as a number, a Refresh that reads a real sheet and output folder and saves
// the rows in the CLI's columns, and the "Fetched by the phone" column following the Serve to
// phones window's real server as curl fetches from it.
#include <QAction>
#include <QCheckBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableView>
#include <QTest>

#include "app/main_window/velquor_dlg.h"
#include "app/serve/serve_dialog.h"
#include "app/site/site_table_view.h"
#include "app_test_support.h"
#include "room_main.h"
#include "scripted_prompter.h"
#include "temp_dir.h"

using namespace velquor;
using namespace velquor::app;
using velquor::testing::q;
using velquor::testing::readFile;
using velquor::testing::runCommand;
using velquor::testing::TempDir;
using velquor::testing::writeFile;

namespace {

phonecheck::PhoneCheck checkOf(int row, const char* mac, phonecheck::Verdict verdict,
                               const char* reason) {
    phonecheck::PhoneCheck check;
    check.phone = phonecheck::Phone{row, mac, mac, std::string(mac) + ".xml"};
    check.verdict = verdict;
    check.reason = support::Phrase{reason, {}};
    return check;
}

constexpr int kFetchedColumn = 7;

QString fetchedCell(const SiteTableView& view, int row) {
    return view.model().index(row, kFetchedColumn).data().toString();
}

}  // namespace

class SiteTableTest : public QObject {
    Q_OBJECT

private slots:
    void problemsOnlyAndTheTextFilterNarrowTheRows() {
        SiteTableModel model;
        model.setChecks(
            {checkOf(10, "001565a1b2c1", phonecheck::Verdict::Ready, "ready"),
             checkOf(9, "001565a1b2c2", phonecheck::Verdict::NotFound,
                     "404 at http://p.example/001565a1b2c2.xml"),
             checkOf(2, "001565a1b2c3", phonecheck::Verdict::NotRegistered, "not registered")});
        SiteFilterModel shown;
        shown.setSourceModel(&model);
        shown.setSortRole(Qt::EditRole);
        shown.sort(0);
        QCOMPARE(shown.index(0, 0).data().toString(), QString("2"));
        QCOMPARE(shown.index(2, 0).data().toString(), QString("10"));  // not "10" before "2"
        shown.setProblemsOnly(true);
        QCOMPARE(shown.rowCount(), 2);
        shown.setTypedFilter("404");
        QCOMPARE(shown.rowCount(), 1);
        shown.setProblemsOnly(false);
        shown.setTypedFilter("B2C1");
        QCOMPARE(shown.rowCount(), 1);
    }

    // A phone kestod sent on that was never seen fetching gets what to do (from the fetches
    // the phone server reports), its Server text masked; one seen fetching there, or one that
    // never asked, gets none; the one with something to do is among the problems.
    void aPhoneThatAskedButNeverFetchedSaysWhereToLook() {
        constexpr int kActionColumn = 3;
        constexpr int kServerColumn = 6;
        constexpr int kAskedColumn = 8;
        auto registered = [](int row, const char* mac, const char* asked) {
            phonecheck::PhoneCheck check = checkOf(row, mac, phonecheck::Verdict::Ready, "ready");
            check.checked = phonecheck::Finding{check.verdict, check.reason, {}};
            check.registration = provisioning::CheckOutcome::Registered;
            check.serverText = "https://tech:S3cret@prov.example/site/";
            check.url = check.serverText + check.phone.fileName;
            check.asked = asked;
            if (std::string_view(asked) != "never asked") {
                check.askedAt = "2026-12-10T15:40:01Z";
                check.askedAnswer = "redirected";
            }
            return check;
        };
        const char* askedText = "asked at 2026-12-10T16:40:01+01:00 from 192.0.2.7 (redirected)";
        SiteTableModel model;
        model.setChecks({registered(2, "001565a1b2c1", askedText),
                         registered(3, "001565a1b2c2", askedText),
                         registered(4, "001565a1b2c3", "never asked")});
        serve::PhoneStatus fetched;
        fetched.mac = "001565a1b2c2";
        fetched.state = serve::PhoneState::Fetched;
        fetched.fetches = 1;
        fetched.peer = "192.0.2.8";
        fetched.fetchedPath = "/site/001565a1b2c2.xml";
        model.setFetches({fetched});
        QCOMPARE(model.headers().value(kAskedColumn), QString("Phone asked"));
        QCOMPARE(model.index(0, kAskedColumn).data().toString(), QString(askedText));
        QCOMPARE(model.index(2, kAskedColumn).data().toString(), QString("never asked"));
        const QString action = model.index(0, kActionColumn).data().toString();
        QVERIFY2(action.startsWith("the phone asked kestod and was sent to "
                                   "https://tech:****@prov.example/site/"),
                 qPrintable(action));
        QVERIFY2(action.endsWith("gets 001565a1b2c1.xml there"), qPrintable(action));
        QVERIFY2(model.index(1, kActionColumn).data().toString().isEmpty(),
                 qPrintable(model.index(1, kActionColumn).data().toString()));
        QVERIFY(model.index(2, kActionColumn).data().toString().isEmpty());
        for (int row = 0; row < 3; ++row) {
            QCOMPARE(model.index(row, kServerColumn).data().toString(),
                     QString("https://tech:****@prov.example/site/"));
        }
        SiteFilterModel problems;
        problems.setSourceModel(&model);
        problems.setProblemsOnly(true);
        QCOMPARE(problems.rowCount(), 1);
    }

    void refreshChecksTheSheetAndSavesTheCliColumns() {
        TempDir dir;
        writeFile(dir / "devices.csv", "MAC,Name\n001565A1B2C1,a\n001565A1B2C2,b\n");
        std::filesystem::create_directories(dir / "out");
        writeFile(dir / "out" / "001565A1B2C1.xml", "<config/>\n");
        ScriptedPrompter prompter;
        SiteTableView view(prompter,
                           SiteInputs{QString::fromStdString((dir / "devices.csv").string()),
                                      QString::fromStdString((dir / "out").string()), QString(),
                                      QString(), QString()});
        view.refresh();
        QTRY_COMPARE(view.visibleRowCount(), 2);
        QCOMPARE(view.model().checks()[0].verdict, phonecheck::Verdict::NotChecked);
        QCOMPARE(view.model().checks()[1].verdict, phonecheck::Verdict::NotGenerated);
        QVERIFY(view.countsText().endsWith(": 0 ready, 2 with a problem"));
        view.filterBox()->setText("not generated");
        QCOMPARE(view.visibleRowCount(), 1);

        const auto saved = dir / "site.csv";
        prompter.queueFile(QString::fromStdString(saved.string()));
        QVERIFY(view.saveReport());
        const std::string text = readFile(saved);
        QVERIFY(
            text.rfind(
                "row,mac,file,md5,registered,server,url,verdict,fetched,action,detail,asked\r\n",
                0) == 0);
        QVERIFY(text.find("3,001565A1B2C2,,,not asked,,,not generated,,generate it again") !=
                std::string::npos);
        QVERIFY(text.find("001565A1B2C1") == std::string::npos);  // only the shown row
    }

    // Every header whole before the first check; after it a long text takes at most its share,
    // so that "What to do" stays on a laptop's screen.
    void theHeadersShowWholeAndWhatToDoStaysInView() {
        TempDir dir;
        writeFile(dir / "devices.csv",
                  "MAC,Name\n001565A1B2C1,a\n001565A1B2C2,b\n" + std::string(300, 'x') + ",c\n");
        std::filesystem::create_directories(dir / "out");
        ScriptedPrompter prompter;
        SiteTableView view(prompter, SiteInputs{q(dir / "devices.csv"), q(dir / "out"), QString(),
                                                QString(), QString()});
        view.resize(1092, 560);  // 1366 pixels at 125 %
        view.show();
        QHeaderView* header = view.table()->horizontalHeader();
        for (int column = 0; column < header->count(); ++column)
            QVERIFY(header->sectionSize(column) >= header->sectionSizeHint(column));
        view.refresh();
        QTRY_COMPARE(view.visibleRowCount(), 3);
        constexpr int kActionColumn = 3;
        QVERIFY(view.table()->columnViewportPosition(kActionColumn) <
                view.table()->viewport()->width() / 2);
    }

    // A sheet's row that holds no MAC address is a row of the table and its report, counted.
    void aRefusedRowIsARowWithItsReason() {
        TempDir dir;
        writeFile(dir / "devices.csv", "MAC,Name\n001565A1B2C1,a\n15650123456,b\n");
        std::filesystem::create_directories(dir / "out");
        ScriptedPrompter prompter;
        SiteTableView view(prompter, SiteInputs{q(dir / "devices.csv"), q(dir / "out"), QString(),
                                                QString(), QString()});
        view.refresh();
        QTRY_COMPARE(view.visibleRowCount(), 2);
        QCOMPARE(view.model().checks()[1].verdict, phonecheck::Verdict::RowRefused);
        QCOMPARE(view.model().index(1, 2).data().toString(), QString("11 hex digits, not 12"));
        QVERIFY2(view.countsText().contains("2 with a problem, 1 row"),
                 qPrintable(view.countsText()));
        const auto saved = dir / "site.csv";
        prompter.queueFile(QString::fromStdString(saved.string()));
        QVERIFY(view.saveReport());
        QVERIFY(readFile(saved).find("3,15650123456,,,,,,\"11 hex digits, not 12\"") !=
                std::string::npos);
    }

    void whileServingTheFetchedColumnFollowsThePhonesWithoutCheckingAgain() {
        TempDir dir;
        writeFile(dir / "devices.csv", "MAC,Name\n001565A1B2C1,a\n001565A1B2C2,b\n");
        std::filesystem::create_directories(dir / "out");
        writeFile(dir / "out" / "001565A1B2C1.xml", "<config>1</config>\n");
        writeFile(dir / "out" / "001565A1B2C2.xml", "<config>2</config>\n");
        ScriptedPrompter prompter;
        CVelquorDlg window(prompter);
        window.setControlText(kOutputDirEdit, q(dir / "out"));
        window.setControlText(kMacAccountEdit, q(dir / "devices.csv"));
        window.menuCommand(kSiteTableMenuCommand)->trigger();
        auto* view = window.findChild<SiteTableView*>();
        QVERIFY(view != nullptr);
        view->refresh();
        QTRY_COMPARE(view->visibleRowCount(), 2);
        QVERIFY(fetchedCell(*view, 0).isEmpty());

        window.menuCommand(kServeMenuCommand)->trigger();
        auto* serving = window.findChild<ServeDialog*>();
        QVERIFY(serving != nullptr);
        serving->portBox()->setValue(0);
        serving->addressEdit()->setText("127.0.0.1");
        QVERIFY(serving->startServing());
        const std::string base = "http://127.0.0.1:" + std::to_string(serving->port()) + "/";
        QSignalSpy changed(&view->model(), &QAbstractItemModel::dataChanged);
        QSignalSpy rechecked(&view->model(), &QAbstractItemModel::modelReset);

        runCommand("curl -s -o /dev/null " + base + "001565a1b2c1.xml");
        QVERIFY(velquor::testing::waitFor([&] { return !fetchedCell(*view, 0).isEmpty(); }));
        QVERIFY(fetchedCell(*view, 0).startsWith("fetched by the phone at "));
        QVERIFY(fetchedCell(*view, 0).endsWith(" from 127.0.0.1"));
        QVERIFY(fetchedCell(*view, 1).isEmpty());
        QCOMPARE(view->fetchLogBox()->text(), serving->logEdit()->text().trimmed());

        // A phone that asks for a name that is not there: its row says so, with the name.
        runCommand("curl -s -o /dev/null " + base + "cfg001565a1b2c2.xml");
        QVERIFY(velquor::testing::waitFor([&] {
            return view->model().checks()[1].verdict == phonecheck::Verdict::AskedNotFound;
        }));
        QVERIFY(fetchedCell(*view, 1).startsWith("asked for cfg001565a1b2c2.xml at "));
        QVERIFY(view->model().index(1, 2).data().toString().contains("cfg001565a1b2c2.xml"));

        // A boot storm: 300 fetches redraw the column a few times and check nothing again.
        runCommand("curl -s '" + base + "001565a1b2c2.xml?[1-300]' > /dev/null");
        QVERIFY(velquor::testing::waitFor(
            [&] { return serving->phones().size() == 2 && serving->phones()[1].fetches == 300; }));
        QVERIFY(fetchedCell(*view, 1).startsWith("fetched by the phone at "));
        QCOMPARE(rechecked.count(), 0);
        QVERIFY(changed.count() < 300);

        // A check run meanwhile keeps what the server saw; so does a site table opened later.
        view->refresh();
        QVERIFY(velquor::testing::waitFor([&] { return rechecked.count() == 1; }));
        QVERIFY(!fetchedCell(*view, 1).isEmpty());
        view->close();
        QTRY_VERIFY(window.findChild<SiteTableView*>() == nullptr);
        window.menuCommand(kSiteTableMenuCommand)->trigger();
        view = window.findChild<SiteTableView*>();
        view->refresh();
        QTRY_COMPARE(view->visibleRowCount(), 2);
        QVERIFY(!fetchedCell(*view, 0).isEmpty());
    }
};

VELQUOR_ROOM_TEST(SiteTableTest)
#include "site_table_test.moc"
