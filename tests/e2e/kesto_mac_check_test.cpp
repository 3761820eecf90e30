// The check of a MAC file before the first record, against a real kestod: what reaches the
// server (and its log) from a messy file, from a sheet that is no MAC file, and from the
// command line's --check, --force and Server text rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "kesto_e2e_support.h"
#include "wire/wire_records.h"

#ifndef VELQUOR_CLI_BINARY
#error "VELQUOR_CLI_BINARY must name the velquor-cli program"
#endif

namespace velquor::testing {
namespace {

using provisioning::DeviceBatch;
using provisioning::MacOutcome;

// The cells technicians send: a header, one phone in three spellings, and text that is no
// MAC address at all.
const std::vector<std::vector<std::string>> kMessyMacFile = {
    {"MAC"},           {"00:1A:2B:3C:4D:5E"}, {"001a2b3c4d5e"},
    {"001A2B3C4D5E "}, {"not-a-mac"},         {"<script>"}};

class KestoMacCheckTest : public ::testing::Test {
protected:
    KestoMacCheckTest() { makeOperator(server, "alice", "pw"); }

    DeviceBatch batchFor(const std::filesystem::path& file,
                         mac::Form form = mac::kDefaultForm) const {
        DeviceBatch batch{file.string(), "https://prov.example/cfg/", "alice", 4};
        batch.macForm = form;
        return batch;
    }

    support::Result<provisioning::DeviceBatchSummary> add(const DeviceBatch& batch) {
        support::NullProgress none;
        return provisioning::addDevices(server.endpoint(), batch, {}, {}, reporter, none, {});
    }

    std::vector<LoggedRequest> deviceRequests(std::size_t expected = 0) const {
        return requestsOnPort(server, server.devicePort(), expected);
    }

    int cli(const std::string& arguments, std::string* output = nullptr) {
        const auto& ports = server.ports();
        writeFile(dir / "pw", "pw\n");
        int status = -1;
        const std::string text = runCommand(
            "cd " + shellQuote(dir.path().string()) + " && setsid -w " +
                shellQuote(VELQUOR_CLI_BINARY) + " kesto --host 127.0.0.1 --ports " +
                std::to_string(ports[0]) + "," + std::to_string(ports[1]) + "," +
                std::to_string(ports[2]) + " --cafile " + shellQuote(server.caCertPath().string()) +
                " --user alice --password-file pw " + arguments + " 2>&1 < /dev/null",
            &status);
        if (output != nullptr) *output = text;
        return status;
    }

    KestodFixture server;
    TempDir dir;
    support::RecordingReporter reporter;
};

TEST_F(KestoMacCheckTest, AMessyFileRegistersOnePhoneAndSendsNothingElse) {
    const auto file = writeMacFile(dir, "macs.csv", kMessyMacFile);
    auto summary = add(batchFor(file, mac::Form::Lower));
    ASSERT_TRUE(summary.ok()) << summary.error().message;
    EXPECT_EQ(deviceRequests(1),
              (std::vector<LoggedRequest>{{"ADD", "alice", "001a2b3c4d5e", "YES"}}));
    const auto& rows = summary->results;
    ASSERT_EQ(rows.size(), 6U);
    EXPECT_EQ(rows[0].outcome, MacOutcome::Skipped);
    EXPECT_EQ(rows[0].reason, "header");
    EXPECT_EQ(rows[1].outcome, MacOutcome::Added);
    EXPECT_EQ(rows[1].reason, "written as 001a2b3c4d5e");
    EXPECT_EQ(rows[1].macAddress, "00:1A:2B:3C:4D:5E") << "the results show the cell";
    for (std::size_t i : {2U, 3U}) {
        EXPECT_EQ(rows[i].outcome, MacOutcome::Skipped) << i;
        EXPECT_EQ(rows[i].reason, "repeats row 2") << i;
    }
    for (std::size_t i : {4U, 5U}) {
        EXPECT_EQ(rows[i].outcome, MacOutcome::Refused) << i;
        EXPECT_EQ(rows[i].reason, "not a MAC address") << i;
    }
    EXPECT_FALSE(summary->succeeded()) << "a refused cell is a failure of the batch";
    const std::string log = server.log();
    for (const char* text : {"not-a-mac", "<script>", "mac=\"MAC\""})
        EXPECT_EQ(log.find(text), std::string::npos) << text;
    ASSERT_FALSE(reporter.entries().empty());
    EXPECT_NE(reporter.entries().back().text.find("Refused (not MAC addresses, not sent): 2"),
              std::string::npos)
        << reporter.entries().back().text;
}

TEST_F(KestoMacCheckTest, TheRecordCarriesTheMacInTheBatchsForm) {
    const auto file = writeMacFile(dir, "macs.csv", {{"02-AA-bb-00-00-01"}, {"02aa.bb00.0002"}});
    auto summary = add(batchFor(file, mac::Form::Upper));
    ASSERT_TRUE(summary.ok());
    // kestod logs the device canonically; the record carried the batch's form.
    EXPECT_EQ(sortedRequests(deviceRequests(2)),
              sortedRequests({{"ADD", "alice", "02aabb000001", "YES"},
                              {"ADD", "alice", "02aabb000002", "YES"}}));
    EXPECT_EQ(summary->results[0].written, "02AABB000001");
    EXPECT_EQ(summary->results[1].written, "02AABB000002");
    EXPECT_EQ(summary->results[0].reason, "written as 02AABB000001");
    EXPECT_TRUE(summary->succeeded());
    EXPECT_FALSE(summary->mixedCase);

    const auto plain = writeMacFile(dir, "plain.csv", {{"02aabb000003"}, {"02AABB000004"}});
    auto mixed = add(batchFor(plain));
    ASSERT_TRUE(mixed.ok());
    EXPECT_TRUE(mixed->mixedCase);
    EXPECT_FALSE(mixed->complete()) << "both cases are worth the operator's look";
}

TEST_F(KestoMacCheckTest, ADeviceSheetGivenAsMacFileSendsNothingUnlessForced) {
    const std::filesystem::path sheet =
        std::filesystem::path(VELQUOR_SOURCE_DIR) / "examples" / "devices.csv";
    auto refused = add(batchFor(sheet));
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().message.find(sheet.string() +
                                           " does not look like a MAC file: 37 of 42 cells are "
                                           "not MAC addresses."),
              std::string::npos)
        << refused.error().message;
    EXPECT_EQ(reporter.entries().size(), 1U) << "the reason is reported";
    EXPECT_TRUE(deviceRequests().empty());

    DeviceBatch forced = batchFor(sheet);
    forced.force = true;
    auto summary = add(forced);
    ASSERT_TRUE(summary.ok()) << summary.error().message;
    EXPECT_EQ(summary->count(MacOutcome::Added), 5U);
    EXPECT_EQ(deviceRequests(5).size(), 5U) << "only the MAC cells are sent";
    const std::string log = server.log();
    EXPECT_EQ(log.find("Reception"), std::string::npos) << "no other cell reaches the log";
}

TEST_F(KestoMacCheckTest, ADeviceSheetsColumnRegistersExactlyThePhonesGenerateWrites) {
    const std::string sheet = shellQuote(
        (std::filesystem::path(VELQUOR_SOURCE_DIR) / "examples" / "devices.csv").string());
    std::string output;
    EXPECT_EQ(
        cli("device add " + sheet + " --server-field http://p.example/ --replace none", &output),
        1);
    EXPECT_NE(output.find("holds 5 MAC addresses after its header row, as a device sheet does: "
                          "give --column A to use them"),
              std::string::npos)
        << output;
    EXPECT_TRUE(deviceRequests().empty());

    EXPECT_EQ(
        cli("device add " + sheet + " --column a --server-field http://p.example/ --replace none",
            &output),
        0)
        << output;
    std::vector<LoggedRequest> expected;
    for (const char* mac :
         {"001565a1b2c1", "001565a1b2c2", "001565a1b2c3", "001565a1b2c4", "001565a1b2c5"})
        expected.push_back({"ADD", "alice", mac, "YES"});
    EXPECT_EQ(sortedRequests(deviceRequests(5)), sortedRequests(expected));
    EXPECT_EQ(server.log().find("Reception"), std::string::npos);

    EXPECT_EQ(cli("device check " + sheet + " --column A --csv -", &output), 0) << output;
    EXPECT_NE(output.find("001565a1b2c5,registered,http://p.example/"), std::string::npos)
        << output;
    // Column B of a device sheet is names, not MAC addresses: nothing is sent for it.
    EXPECT_EQ(cli("device del " + sheet + " --column B --server-field x --check", &output), 1)
        << output;
    EXPECT_EQ(cli("device add --mac 02aabb000001 --column A --server-field x", &output), 2)
        << output;
    EXPECT_EQ(cli("device add " + sheet + " --column A1 --server-field x", &output), 2) << output;
    EXPECT_NE(output.find("--column takes a column's letters (A, B, ... XFD), not 'A1'"),
              std::string::npos)
        << output;
}

// A device sheet with a server column sends each phone to its own folder, or with its own
// credentials, and the rest to --server-field's; no password is shown whole, in the batch's
// output nor in the listing.
TEST_F(KestoMacCheckTest, ASheetsServerColumnGivesEachPhoneItsOwnServerText) {
    writeFile(dir / "sites.csv",
              "MAC,Display name, Server \n"
              "02aabb000001,Reception,https://tech:S3cret-pw@prov.example/reception/\n"
              "02aabb000002,Sales,http://prov.example/sales/\n"
              "02aabb000003,Storeroom,\n");
    std::string output;
    EXPECT_EQ(cli("device add sites.csv --column A --server-field https://prov.example/all/ "
                  "--replace none",
                  &output),
              0)
        << output;
    EXPECT_NE(output.find("column C of sites.csv is headed server: 2 phones get their own Server "
                          "text from it, the others --server-field's"),
              std::string::npos)
        << output;
    EXPECT_EQ(deviceRequests(3).size(), 3U);

    EXPECT_EQ(cli("device list --csv -", &output), 0) << output;
    EXPECT_NE(output.find("02aabb000001,https://tech:****@prov.example/reception/"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("02aabb000002,http://prov.example/sales/"), std::string::npos) << output;
    EXPECT_NE(output.find("02aabb000003,https://prov.example/all/"), std::string::npos) << output;
    EXPECT_EQ(output.find("S3cret-pw"), std::string::npos) << output;

    // The record itself carried the credentials whole: only what people see is masked.
    provisioning::ProvisioningChannel channel(server.endpoint());
    auto page = channel.fetchListingPage({"alice", "02aabb000001", 0, std::string()});
    ASSERT_TRUE(page.ok()) << page.error().message;
    ASSERT_EQ(page->rows.size(), 1U);
    EXPECT_EQ(page->rows.front().server, "https://tech:S3cret-pw@prov.example/reception/");
}

TEST_F(KestoMacCheckTest, AServerColumnTooLongForItsFieldSendsNothing) {
    DeviceBatch batch = batchFor(writeMacFile(dir, "macs.csv", {{"02aabb000001"}}));
    batch.rowServers[4] = std::string(wire::kServerFieldWidth + 1, 'x');
    auto refused = add(batch);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().message.find("The Server text of row 4 is"), std::string::npos)
        << refused.error().message;
    EXPECT_TRUE(deviceRequests().empty());
}

// A sheet of 3,000 dashed MACs is 3,000 cells to be written in another form: the check names
// the first few of each kind, wherever they stand, and counts the rest; the report has them all.
TEST_F(KestoMacCheckTest, TheCommandLineCheckNamesTheFirstFewOfEachKindAndCountsTheRest) {
    std::vector<std::vector<std::string>> rows = {{"MAC"}};
    for (int i = 0; i < 3000; ++i) {
        char dashed[32];
        std::snprintf(dashed, sizeof dashed, "02-AA-BB-00-%02X-%02X", i / 256, i % 256);
        rows.push_back({dashed});
    }
    rows.push_back({"02-AA-BB-00-00-00"});
    for (int i = 0; i < 7; ++i) rows.push_back({"bad-" + std::to_string(i)});
    writeMacFile(dir, "big.csv", rows);

    std::string output;
    EXPECT_EQ(cli("device add big.csv --check", &output), 1) << output;
    EXPECT_LT(std::count(output.begin(), output.end(), '\n'), 20) << output;
    for (const char* named :
         {"A1 MAC: skipped (header)\n", "A2 02-AA-BB-00-00-00: usable (written as 02AABB000000)\n",
          "A6 02-AA-BB-00-00-04: usable (written as 02AABB000004)\n",
          "A3002 02-AA-BB-00-00-00: skipped (repeats row 2)\n", "A3003 bad-0: refused (",
          "A3007 bad-4: refused (", "... and 2 more refused cells\n",
          "... and 2995 more cells to be written in another form\n",
          "--report FILE lists every cell.\n",
          "3000 of 3008 cells can be used (3000 to be written in another form); 7 refused, 1 "
          "skipped.\n"}) {
        EXPECT_NE(output.find(named), std::string::npos) << named << "\n" << output;
    }
    for (const char* cut : {"A7 ", "A3008 ", "more skipped"}) {
        EXPECT_EQ(output.find(cut), std::string::npos) << cut << "\n" << output;
    }

    EXPECT_EQ(cli("device add big.csv --check --report report.csv", &output), 1) << output;
    EXPECT_NE(output.find("Every cell is listed in report.csv.\n"), std::string::npos) << output;
    const std::string report = readFile(dir / "report.csv");
    EXPECT_EQ(static_cast<std::size_t>(std::count(report.begin(), report.end(), '\n')),
              rows.size() + 1)
        << "the header and every cell";
    EXPECT_NE(report.find(",A3001,02-AA-BB-00-0B-B7,add,usable,written as 02AABB000BB7"),
              std::string::npos);
    EXPECT_NE(report.find(",A3009,bad-6,add,refused,"), std::string::npos);
}

TEST_F(KestoMacCheckTest, TheCommandLineChecksAloneAndGuardsTheServerText) {
    writeMacFile(dir, "macs.csv", kMessyMacFile);
    const auto logins = requestsOnPort(server, server.loginPort(), 2).size();
    std::string output;
    EXPECT_EQ(cli("device add macs.csv --check", &output), 1) << output;
    EXPECT_NE(output.find("A5 not-a-mac: refused (not a MAC address)"), std::string::npos)
        << output;
    EXPECT_NE(output.find("1 of 5 cells can be used (1 to be written in another form); 2 refused, "
                          "2 skipped."),
              std::string::npos)
        << output;
    writeMacFile(dir, "good.csv", {{"02aabb000011"}});
    EXPECT_EQ(cli("device del good.csv --check", &output), 0) << output;
    EXPECT_EQ(requestsOnPort(server, server.loginPort()).size(), logins)
        << "a check logs nobody in";
    EXPECT_EQ(cli("device add /nonexistent.csv --check", &output), 1) << output;

    EXPECT_EQ(cli("device add good.csv --server-field '' --replace none", &output), 2) << output;
    EXPECT_NE(output.find("the Server text is empty"), std::string::npos) << output;
    EXPECT_TRUE(deviceRequests().empty());
    EXPECT_EQ(
        cli("device add good.csv --server-field '' --allow-empty-server --replace none", &output),
        0)
        << output;
    EXPECT_EQ(cli("device del good.csv --server-field prov.example", &output), 0) << output;
    EXPECT_NE(output.find("warning: 'prov.example' is not a URL: phones expect one such as "
                          "https://prov.example/"),
              std::string::npos)
        << output;
    EXPECT_EQ(deviceRequests(2).size(), 2U);

    EXPECT_EQ(cli("device add macs.csv --server-field https://p.example/ --replace none", &output),
              1)
        << "a refused cell means exit status 1";
}

TEST(ServerTextWarning, EmptyAndNonUrlTextsAreNamedAndUrlsPass) {
    using provisioning::serverTextWarning;
    EXPECT_EQ(serverTextWarning(""), "the Server text is empty: the phones will be sent nowhere");
    EXPECT_EQ(serverTextWarning("  "), serverTextWarning(""));
    EXPECT_EQ(serverTextWarning("prov.example"),
              "'prov.example' is not a URL: phones expect one such as https://prov.example/");
    EXPECT_EQ(serverTextWarning("prov.example/cfg"),
              "'prov.example/cfg' is not a URL: phones expect one such as https://prov.example/");
    EXPECT_NE(serverTextWarning("https://"), "");
    EXPECT_NE(serverTextWarning("://host"), "");
    for (const char* url : {"https://prov.example/cfg/", "http://10.0.0.5", "tftp://[::1]/",
                            "https://prov.example:8443?x=1"})
        EXPECT_EQ(serverTextWarning(url), "") << url;
}

}  // namespace
}  // namespace velquor::testing
