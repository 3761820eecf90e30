// kestod's command lines: what each option sets, and every malformed line refused as a usage
// error before anything is touched.
#include "server/commands/command_line.h"

#include <gtest/gtest.h>

#include "wire/wire_records.h"

namespace velquor::server {
namespace {

using Args = std::vector<std::string>;

void expectUsageError(const support::Result<ServeSettings>& result, const std::string& mention) {
    ASSERT_FALSE(result) << mention;
    EXPECT_EQ(result.error().code, support::ErrorCode::Usage) << mention;
    EXPECT_NE(result.error().message.find(mention), std::string::npos) << result.error().message;
}

TEST(ServeCommandLine, DefaultsAreTheProtocolsPortsAndTheFoldersAddress) {
    auto settings = parseServeSettings({"--dir", "/srv/kesto"});
    ASSERT_TRUE(settings) << settings.error().message;
    EXPECT_EQ(settings->folder, "/srv/kesto");
    EXPECT_TRUE(settings->addresses.empty()) << "empty: the addresses 'kestod init' certified";
    EXPECT_EQ(settings->ports, (std::array<std::uint16_t, 3>{wire::kLoginPort, wire::kAccountPort,
                                                             wire::kDevicePort}));
    const ServeSettings defaults;
    EXPECT_EQ(settings->workers, defaults.workers);
    EXPECT_EQ(settings->connectionDeadline, defaults.connectionDeadline);
    EXPECT_EQ(settings->loginLimits.failuresPerName, defaults.loginLimits.failuresPerName);
}

TEST(ServeCommandLine, ASettingGivenTwiceIsRefusedAndOnlyAddressesRepeat) {
    expectUsageError(parseServeSettings({"--dir", "d", "--ports", "1,2,3", "--ports", "4,5,6"}),
                     "--ports is given more than once");
    expectUsageError(parseServeSettings({"--dir", "d", "--ports=1,2,3", "--ports", "1,2,3"}),
                     "--ports is given more than once");
    expectUsageError(parseServeSettings({"--dir", "d", "--dir", "e"}), "--dir");
    expectUsageError(parseServeSettings({"--dir", "d", "--workers", "2", "--workers=3"}),
                     "--workers");
    auto settings =
        parseServeSettings({"--dir", "d", "--address", "10.0.0.1", "--address", "10.0.0.2"});
    ASSERT_TRUE(settings) << settings.error().message;
    EXPECT_EQ(settings->addresses, (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
}

TEST(ServeCommandLine, EveryOptionReachesItsSetting) {
    auto settings = parseServeSettings({"--dir=/d",
                                        "--address",
                                        "10.1.2.3",
                                        "--ports",
                                        "0,4001,65535",
                                        "--deadline-ms",
                                        "250",
                                        "--grant-ms",
                                        "900",
                                        "--workers",
                                        "3",
                                        "--max-connections",
                                        "40",
                                        "--max-per-peer",
                                        "5",
                                        "--max-failed-logins-per-name",
                                        "6",
                                        "--max-failed-logins-per-address",
                                        "7",
                                        "--failed-login-window-ms",
                                        "8000"});
    ASSERT_TRUE(settings) << settings.error().message;
    EXPECT_EQ(settings->folder, "/d");
    EXPECT_EQ(settings->addresses, std::vector<std::string>{"10.1.2.3"});
    EXPECT_EQ(settings->ports, (std::array<std::uint16_t, 3>{0, 4001, 65535}));
    EXPECT_EQ(settings->connectionDeadline, std::chrono::milliseconds(250));
    EXPECT_EQ(settings->grantLifetime, std::chrono::milliseconds(900));
    EXPECT_EQ(settings->workers, 3u);
    EXPECT_EQ(settings->maxConnections, 40u);
    EXPECT_EQ(settings->maxConnectionsPerPeer, 5u);
    EXPECT_EQ(settings->loginLimits.failuresPerName, 6);
    EXPECT_EQ(settings->loginLimits.failuresPerAddress, 7);
    EXPECT_EQ(settings->loginLimits.window, std::chrono::milliseconds(8000));
}

TEST(ServeCommandLine, MalformedLinesAreUsageErrors) {
    expectUsageError(parseServeSettings({}), "--dir");
    expectUsageError(parseServeSettings({"--dir", ""}), "--dir");
    expectUsageError(parseServeSettings({"--dir", "d", "extra"}), "'extra'");
    expectUsageError(parseServeSettings({"--dir", "d", "--bogus"}), "--bogus");
    expectUsageError(parseServeSettings({"--dir", "d", "--workers"}), "--workers");
    for (const char* ports :
         {"1,2", "1,2,3,4", "1,,3", "1,2,", ",1,2", "1,2,65536", "a,b,c", "1,2,-3", "1 ,2,3"}) {
        expectUsageError(parseServeSettings({"--dir", "d", "--ports", ports}), "--ports");
    }
    // A zero or negative limit or time would refuse every client; a typo must not do that.
    for (const char* option :
         {"--workers", "--max-connections", "--max-per-peer", "--max-logins-per-address",
          "--max-failed-logins-per-name", "--max-failed-logins-per-address", "--deadline-ms",
          "--handshake-ms", "--grant-ms", "--failed-login-window-ms"}) {
        // The largest 64-bit number once overflowed the grant's expiry: every request after a
        // successful login was refused.
        for (const char* value :
             {"0", "-5", "12x", "", "99999999999999999999999", "9223372036854775807"}) {
            expectUsageError(parseServeSettings({"--dir", "d", option, value}), option);
        }
    }
    EXPECT_TRUE(parseServeSettings({"--dir", "d", "--grant-ms", "2592000000"}))
        << "thirty days is the longest grant";
    expectUsageError(parseServeSettings({"--dir", "d", "--grant-ms", "2592000001"}), "--grant-ms");
    expectUsageError(
        parseServeSettings({"--dir", "d", "--max-connections", "10", "--max-per-peer", "11"}),
        "--max-per-peer");
}

TEST(ServeCommandLine, AddressesRepeatOrComeAsAListOfNamesAndAddresses) {
    auto settings = parseServeSettings(
        {"--dir", "d", "--address", "kesto.example.com,192.0.2.7", "--address=2001:db8::7"});
    ASSERT_TRUE(settings) << settings.error().message;
    EXPECT_EQ(settings->addresses,
              (std::vector<std::string>{"kesto.example.com", "192.0.2.7", "2001:db8::7"}));
    for (const char* wrong : {"", "a,,b", "bad_name", "192.0.2", "-lead.example", "a b"}) {
        expectUsageError(parseServeSettings({"--dir", "d", "--address", wrong}), "--address");
    }
}

TEST(InitCommandLine, DefaultsAndOptions) {
    auto plain = parseInitOptions({"--dir", "new"});
    ASSERT_TRUE(plain) << plain.error().message;
    EXPECT_EQ(plain->addresses, std::vector<std::string>{std::string(wire::kDefaultServerAddress)});
    EXPECT_FALSE(plain->force);
    EXPECT_FALSE(plain->adminPasswordFile);

    auto full = parseInitOptions({"--dir", "new", "--address", "192.0.2.7", "--force",
                                  "--admin-password-file", "pw.txt", "--pbkdf2-iterations", "99",
                                  "--address", "kesto.example.com, ::1"});
    ASSERT_TRUE(full) << full.error().message;
    EXPECT_EQ(full->addresses, (std::vector<std::string>{"192.0.2.7", "kesto.example.com", "::1"}));
    EXPECT_TRUE(full->force);
    EXPECT_EQ(full->adminPasswordFile, std::filesystem::path("pw.txt"));
    EXPECT_EQ(full->iterations, 99u);

    for (const Args& wrong :
         {Args{}, Args{"--force"}, Args{"--dir", "d", "--pbkdf2-iterations", "0"},
          Args{"--dir", "d", "--force=yes"}, Args{"--dir", "d", "more"}}) {
        auto refused = parseInitOptions(wrong);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, support::ErrorCode::Usage) << refused.error().message;
    }
}

TEST(ListingCommandLine, DevicesListsOrReleasesTheMacsNamed) {
    auto listing = parseDevicesOptions({"--dir", "d"});
    ASSERT_TRUE(listing) << listing.error().message;
    EXPECT_TRUE(listing->release.empty());
    auto release = parseDevicesOptions({"--dir", "d", "release", "aa:bb", "cc:dd"});
    ASSERT_TRUE(release) << release.error().message;
    EXPECT_EQ(release->release, (std::vector<std::string>{"aa:bb", "cc:dd"}));
    for (const Args& wrong : {Args{"--dir", "d", "release"}, Args{"--dir", "d", "free", "aa"}}) {
        auto refused = parseDevicesOptions(wrong);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, support::ErrorCode::Usage);
    }
}

TEST(ListingCommandLine, UsersTrustNeedsAUserAndAnAddressOrRange) {
    auto trust = parseUsersOptions({"--dir", "d", "trust", "erin", "192.0.2.77/24"});
    ASSERT_TRUE(trust) << trust.error().message;
    EXPECT_EQ(trust->trustUser, "erin");
    EXPECT_EQ(trust->trustRange, "192.0.2.0/24");
    EXPECT_EQ(trust->trustDays, 7);
    EXPECT_EQ(
        parseUsersOptions({"--dir", "d", "trust", "erin", "::1", "--days", "30"}).value().trustDays,
        30);
    for (const Args& wrong :
         {Args{"--dir", "d", "trust", "erin"}, Args{"--dir", "d", "trust", "erin", "a", "b"},
          Args{"--dir", "d", "trust", "erin", "erin.example"},
          Args{"--dir", "d", "trust", "erin", "192.0.2.1", "--days", "366"},
          Args{"--dir", "d", "trust", "erin", "192.0.2.1", "--days", "0"},
          Args{"--dir", "d", "--days", "3"}, Args{"--dir", "d", "distrust", "erin", "::1"},
          Args{"--dir", "d", "trust", "", "192.0.2.1"},
          Args{"--dir", "d", "trust", "erin", "0.0.0.0/0"},
          Args{"--dir", "d", "trust", "erin", "::/0"},
          Args{"--dir", "d", "trust", "erin", "::ffff:0.0.0.0/96"},
          Args{"--dir", "d", "trust", "erin", "0.0.0.0/1", "--everywhere"},
          Args{"--dir", "d", "--everywhere"}}) {
        auto refused = parseUsersOptions(wrong);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, support::ErrorCode::Usage) << refused.error().message;
    }
}

TEST(ListingCommandLine, TrustingEveryAddressIsForOneNameAndSaidInSoManyWords) {
    for (const char* every : {"0.0.0.0/0", "::/0", "::ffff:0.0.0.0/96"}) {
        auto trust = parseUsersOptions({"--dir", "d", "trust", "erin", every, "--everywhere"});
        ASSERT_TRUE(trust) << every << ": " << trust.error().message;
        EXPECT_TRUE(trust->trustEverywhere);
        EXPECT_EQ(trust->trustUser, "erin");
    }
    EXPECT_FALSE(parseUsersOptions({"--dir", "d", "trust", "erin", "0.0.0.0/1"})->trustEverywhere);
    const auto refused = parseUsersOptions({"--dir", "d", "trust", "erin", "::/0"});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("--everywhere"), std::string::npos);
}

TEST(ListingCommandLine, NeedsExactlyTheFolder) {
    EXPECT_EQ(parseUsersOptions({"--dir", "f"}).value().store.folder, "f");
    for (const Args& wrong : {Args{}, Args{"f"}, Args{"--dir", "f", "--all"}}) {
        auto refused = parseUsersOptions(wrong);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, support::ErrorCode::Usage);
    }
}

TEST(PasswdCommandLine, NeedsTheFolderOneNameAndAPasswordSource) {
    auto options = parsePasswdOptions({"chief", "--dir", "d", "--password-file", "-"});
    ASSERT_TRUE(options) << options.error().message;
    EXPECT_EQ(options->store.folder, "d");
    EXPECT_EQ(options->name, "chief");
    EXPECT_EQ(options->passwordFile, "-");
    for (const Args& wrong :
         {Args{"--dir", "d", "--password-file", "f"}, Args{"chief", "--password-file", "f"},
          Args{"chief", "--dir", "d"}, Args{"chief", "bob", "--dir", "d", "--password-file", "f"},
          Args{"chief", "--dir", "d", "--password-file", "f", "--force"}}) {
        auto refused = parsePasswdOptions(wrong);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, support::ErrorCode::Usage) << refused.error().message;
    }
}

TEST(StoreCommandLine, DatabaseUrlsReachEveryCommandThatOpensTheStore) {
    const std::string url = "postgresql:///kesto?host=/run/postgresql";
    EXPECT_EQ(parseServeSettings({"--dir", "d", "--database", url}).value().databaseUrl, url);
    EXPECT_EQ(parseInitOptions({"--dir", "d", "--database", url}).value().databaseUrl, url);
    EXPECT_EQ(parseUsersOptions({"--database", url}).value().store.databaseUrl, url);
    EXPECT_EQ(parsePasswdOptions({"chief", "--database", url, "--password-file", "-"})
                  .value()
                  .store.databaseUrl,
              url);
    const auto migrate = parseMigrateOptions({"--dir", "d", "--to", url});
    ASSERT_TRUE(migrate) << migrate.error().message;
    EXPECT_EQ(migrate->folder, "d");
    EXPECT_EQ(migrate->databaseUrl, url);

    for (const auto& refused :
         {parseServeSettings({"--dir", "d", "--database", ""}).error(),
          parseUsersOptions({"--database", ""}).error(), parseUsersOptions({}).error(),
          parseMigrateOptions({"--dir", "d"}).error(), parseMigrateOptions({"--to", url}).error(),
          parseMigrateOptions({"--dir", "d", "--to", url, "--database", url}).error()}) {
        EXPECT_EQ(refused.code, support::ErrorCode::Usage) << refused.message;
    }
    EXPECT_TRUE(parseUsersOptions({"--database", "dbname=kesto host=/run/postgresql"}));
}

TEST(StoreCommandLine, ADatabaseUrlThatCannotWorkOrShowsAPasswordIsRefusedWithTheReason) {
    // Once taken for a database name on the default socket, with a socket error to show.
    auto garbage = parseUsersOptions({"--database", "garbage://x"});
    ASSERT_FALSE(garbage);
    EXPECT_NE(garbage.error().message.find("not a PostgreSQL database URL"), std::string::npos)
        << garbage.error().message;
    EXPECT_FALSE(parseUsersOptions({"--database", "postgresql://h/db?nonsense=1"}));
    for (const char* secret :
         {"postgresql://kestod:s3cret@db.example/kesto", "postgresql:///kesto?password=s3cret",
          "dbname=kesto password=s3cret"}) {
        for (const auto& refused :
             {parseServeSettings({"--dir", "d", "--database", secret}).error(),
              parseInitOptions({"--dir", "d", "--database", secret}).error(),
              parseUsersOptions({"--database", secret}).error(),
              parseMigrateOptions({"--dir", "d", "--to", secret}).error()}) {
            EXPECT_EQ(refused.code, support::ErrorCode::Usage);
            EXPECT_NE(refused.message.find("passfile"), std::string::npos) << refused.message;
            EXPECT_EQ(refused.message.find("s3cret"), std::string::npos) << "not echoed";
        }
    }
    EXPECT_TRUE(parseUsersOptions(
        {"--database", "postgresql://kestod@db.example/kesto?passfile=/var/lib/kestod/pgpass"}));
}

}  // namespace
}  // namespace velquor::server
