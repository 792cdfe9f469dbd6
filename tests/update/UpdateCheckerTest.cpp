/*
 * Tests UpdateChecker end to end against the loopback HttpServer. Each check runs on the checker's
 * worker thread. finish() waits for that thread to end and pumps messages so that any onResult
 * call has happened. storedKeys() then reads the settings file from disk. The cases cover what is
 * stored and delivered for each kind of reply, the redirect and size bounds, closing during a hung
 * request, the once-a-day schedule, and the free functions isUpdateCheckDue and isNewerVersion.
 */
#include "UpdateTestSupport.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using test::HttpServer;
using test::httpReply;
using test::redirectTo;

namespace
{
// One day in milliseconds, 86,400,000, which fits in int before the conversion.
constexpr juce::int64 day = 24 * 60 * 60 * 1000;

// Collects every onResult call, so a test can require exactly one result or none.
struct Delivered
{
    std::vector<UpdateChecker::Result> results;
    void attach (UpdateChecker& checker)
    {
        checker.onResult = [this] (UpdateChecker::Result r) { results.push_back (std::move (r)); };
    }
};
} // namespace

class UpdateFetch : public test::UpdateFixture
{
protected:
    HttpServer server;
};

TEST_F (UpdateFetch, NewerManifestIsStoredAtOnceAndDelivered)
{
    ASSERT_TRUE (server.isListening());
    server.manifest (R"({"version":"1.2.0","url":"https://www.orvaneaudio.com/download/1.2.0"})");

    UpdateChecker checker (server.address());
    Delivered delivered;
    delivered.attach (checker);
    // Taken before the check starts, so a correct stamp lies between this and the time read
    // afterwards.
    const auto before = juce::Time::currentTimeMillis();
    checker.checkForUpdates();
    finish (checker);

    ASSERT_EQ (delivered.results.size(), 1u);
    EXPECT_EQ (delivered.results[0].version, "1.2.0");
    EXPECT_EQ (delivered.results[0].url, "https://www.orvaneaudio.com/download/1.2.0");

    // On disk while the checker is still alive: written at once, not 3 s later.
    auto keys = storedKeys();
    EXPECT_EQ (keys["lastSeenVersion"], "1.2.0");
    EXPECT_EQ (keys["lastSeenUrl"], "https://www.orvaneaudio.com/download/1.2.0");
    const auto stamp = keys["lastUpdateCheck"].getLargeIntValue();
    EXPECT_GE (stamp, before);
    EXPECT_LE (stamp, juce::Time::currentTimeMillis());
    // One request: the fetch went straight to the manifest with no retries.
    EXPECT_EQ (server.requests(), 1);
}

// Every reply the worker can meet: what is stored and what reaches the owner.
TEST_F (UpdateFetch, RepliesAndFailures)
{
    const std::string manifestPath = "/updates/talvo-lite.json";
    const std::string newer = R"({"version":"2.0.0","url":"https://example.com/get"})";
    // Builds a manifest of exactly total bytes: a 58-byte prefix, then total-60 'x' characters,
    // then the closing quote and brace. For example, total 100 gives 58 + 40 + 2. total must be at
    // least 60.
    const auto padded = [&] (std::size_t total) {
        std::string body = R"({"version":"2.0.0","url":"https://example.com/get","pad":")";
        body += std::string (total - body.size() - 2, 'x');
        return body + "\"}";
    };
    // The manifest path redirects to /hop1, each /hopi to /hop(i+1), and the last hop serves the
    // manifest. chain(3) means three redirects before the 200, and chain(4) means four.
    const auto chain = [&] (int hops) {
        server.route (manifestPath, { redirectTo ("/hop1") });
        for (int i = 1; i < hops; ++i)
            server.route ("/hop" + std::to_string (i), { redirectTo ("/hop" + std::to_string (i + 1)) });
        server.route ("/hop" + std::to_string (hops), { httpReply (200, newer) });
    };

    // storedVersion empty means the settings file must hold no keys at all. delivered empty means
    // onResult must never be called.
    struct Case
    {
        const char* name;
        std::function<void()> serve;
        std::optional<juce::String> storedVersion; // nothing stored when empty
        juce::String storedUrl;
        std::optional<UpdateChecker::Result> delivered;
    };
    const UpdateChecker::Result newerResult { "2.0.0", "https://example.com/get" };
    // Expected url when the manifest gives none: the product page on the checker's own server.
    const auto productPage = server.address() + "/plugins/talvo-lite";

    const std::vector<Case> cases {
        { "current version",
          [&] {
              // The current version is stored as seen but not delivered, because it is not newer.
              server.manifest ((R"({"version":")" + UpdateChecker::productVersion + R"(","url":"https://example.com/get"})")
                                   .toStdString());
          },
          UpdateChecker::productVersion, "https://example.com/get", std::nullopt },
        { "no url", [&] { server.manifest (R"({"version":"1.2"})"); }, juce::String ("1.2"), "",
          UpdateChecker::Result { "1.2", productPage } },
        { "number version", [&] { server.manifest (R"({"version":1.1,"url":"https://example.com/get"})"); },
          juce::String ("1.1"), "https://example.com/get", UpdateChecker::Result { "1.1", "https://example.com/get" } },
        { "three redirects", [&] { chain (3); }, juce::String ("2.0.0"), newerResult.url, newerResult },
        { "four redirects", [&] { chain (4); }, std::nullopt, "", std::nullopt },
        { "garbage", [&] { server.manifest ("<html>\x01\xff not json"); }, std::nullopt, "", std::nullopt },
        { "no version", [&] { server.manifest (R"({"url":"https://example.com/get"})"); }, std::nullopt, "",
          std::nullopt },
        { "object as version", [&] { server.manifest (R"({"version":{"major":2}})"); }, std::nullopt, "",
          std::nullopt },
        // No address a menu could offer.
        { "markup as url", [&] { server.manifest (R"({"version":"2.0.0","url":"<A><?x?>b</A>"})"); }, std::nullopt,
          "", std::nullopt },
        { "deeply nested", [&] { server.manifest (std::string (200000, '[')); }, std::nullopt, "", std::nullopt },
        { "error status", [&] { server.route (manifestPath, { httpReply (404, newer) }); }, std::nullopt, "",
          std::nullopt },
        { "exactly at the bound", [&] { server.manifest (padded (UpdateChecker::maxManifestBytes)); },
          juce::String ("2.0.0"), newerResult.url, newerResult },
        { "over the bound", [&] { server.manifest (padded (UpdateChecker::maxManifestBytes + 1)); }, std::nullopt,
          "", std::nullopt },
        { "closed mid-body",
          [&] {
              // A complete object, but the reply promised more and the server hung up
              // after a pause (so the cut comes while the body is being read).
              auto reply = httpReply (200, newer + std::string (400, ' '));
              // Content-Length still counts the full body, but 300 trailing spaces are never sent.
              // The server sends all but 350 bytes, pauses 300 ms, sends 50 more and closes, so
              // the JSON is complete yet the body is short.
              server.route (manifestPath, { reply.substr (0, reply.size() - 300), false, reply.size() - 350 });
          },
          std::nullopt, "", std::nullopt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case starts from an empty settings file. The server is shared, so each case
        // overwrites the manifest route.
        SetUp();
        c.serve();

        UpdateChecker checker (server.address());
        Delivered delivered;
        delivered.attach (checker);
        checker.checkForUpdates();
        finish (checker);

        auto keys = storedKeys();
        if (c.storedVersion.has_value())
        {
            // lastSeenUrl must be present even when it is empty, as in the "no url" case.
            EXPECT_TRUE (keys.count ("lastSeenUrl") == 1);
            EXPECT_EQ (keys["lastSeenVersion"], *c.storedVersion);
            EXPECT_EQ (keys["lastSeenUrl"], c.storedUrl);
            EXPECT_GT (keys["lastUpdateCheck"].getLargeIntValue(), 0);
        }
        else
        {
            // gtest streams the message only on failure, when the map is non-empty, so begin()
            // names the first unexpected key.
            EXPECT_TRUE (keys.empty()) << keys.begin()->first;
        }

        if (c.delivered.has_value())
        {
            ASSERT_EQ (delivered.results.size(), 1u);
            EXPECT_EQ (delivered.results[0].version, c.delivered->version);
            EXPECT_EQ (delivered.results[0].url, c.delivered->url);
        }
        else
        {
            EXPECT_TRUE (delivered.results.empty());
        }
    }
}

// A server that accepts and never answers: closing the owner ends the worker by
// itself within about 3 s (the request's own time-out is 5 s), and the request is
// closed, which a killed worker would never do.
TEST_F (UpdateFetch, SlowServerLeavesTheOwnerClosable)
{
    // Watches the log for a message containing "kill", the word JUCE's stopThread logs when it has
    // to end a thread by force.
    struct KillWatch : juce::Logger
    {
        void logMessage (const juce::String& message) override
        {
            if (message.containsIgnoreCase ("kill"))
                killed = true;
        }
        // Atomic because the log message may come from a thread other than the test's.
        std::atomic<bool> killed { false };
    } watch;
    struct LoggerScope
    {
        // The scope puts the logger back to none on exit, including an early ASSERT return, so
        // watch is never left installed after it is gone.
        explicit LoggerScope (juce::Logger* logger) { juce::Logger::setCurrentLogger (logger); }
        ~LoggerScope() { juce::Logger::setCurrentLogger (nullptr); }
    };
    // Kept in an optional so the logger can be removed before the expectations while watch is
    // still alive.
    std::optional<LoggerScope> logging (std::in_place, &watch);

    server.route ("/updates/talvo-lite.json", { {}, true });
    auto checker = std::make_unique<UpdateChecker> (server.address());
    Delivered delivered;
    delivered.attach (*checker);
    checker->checkForUpdates();
    // Waits until the server has read the request and begun holding the connection.
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return server.isHanging(); }, 10000));
    juce::Thread::sleep (200); // well inside the wait for an answer

    const auto start = juce::Time::getMillisecondCounterHiRes();
    // Destroying the checker must stop its worker. The time taken is how long the owner would
    // block.
    checker.reset();
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;

    logging.reset();
    // A 3.5 s limit leaves margin over the roughly 3 s the worker needs to end, and stays under
    // the request's 5 s time-out.
    EXPECT_LT (elapsed, 3500.0);
    EXPECT_FALSE (watch.killed.load());
    // The server sees the client close, which shows the request was closed rather than abandoned.
    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return server.hangingClientLeft(); }, 2000));
    // Delivers anything still queued, so a late result would show up in delivered.
    test::pumpPending();
    EXPECT_TRUE (delivered.results.empty());
    EXPECT_TRUE (storedKeys().empty());
}

// Between fetches the remembered answer is handed on without the network.
TEST_F (UpdateFetch, OncePerDay)
{
    server.manifest (R"({"version":"3.0.0","url":"https://example.com/fresh"})");
    const auto now = juce::Time::currentTimeMillis();

    struct Case
    {
        const char* name;
        std::optional<juce::int64> lastCheck;
        juce::String rememberedVersion;
        bool fetches;
        juce::String deliveredVersion; // empty: nothing delivered
    };
    // "Exactly a day ago" is due and "a minute short" is not, so the boundary is inclusive. A time
    // in the future is not due, and zero is due. A remembered current version is handed on as
    // nothing.
    const std::vector<Case> cases {
        { "never checked", std::nullopt, "1.5.0", true, "3.0.0" },
        { "exactly a day ago", now - day, "1.5.0", true, "3.0.0" },
        { "a minute short of a day", now - day + 60000, "1.5.0", false, "1.5.0" },
        { "in the future", now + 5 * day, "1.5.0", false, "1.5.0" },
        { "remembered current", now - 1000, UpdateChecker::productVersion, false, "" },
        { "zero", 0, "1.5.0", true, "3.0.0" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SetUp();
        // "Never checked" stores a remembered version but no lastUpdateCheck key.
        if (c.lastCheck.has_value())
            store ({ { "lastUpdateCheck", juce::String (*c.lastCheck) },
                     { "lastSeenVersion", c.rememberedVersion },
                     { "lastSeenUrl", "https://example.com/remembered" } });
        else
            store ({ { "lastSeenVersion", c.rememberedVersion } });

        // The server lives for the whole test, so its count accumulates across cases; only the
        // difference counts.
        const int requestsBefore = server.requests();
        UpdateChecker checker (server.address());
        Delivered delivered;
        delivered.attach (checker);
        checker.checkForUpdates();
        finish (checker);

        EXPECT_EQ (server.requests() - requestsBefore, c.fetches ? 1 : 0);
        if (c.deliveredVersion.isEmpty())
        {
            EXPECT_TRUE (delivered.results.empty());
        }
        else
        {
            ASSERT_EQ (delivered.results.size(), 1u);
            EXPECT_EQ (delivered.results[0].version, c.deliveredVersion);
            // A fetch delivers the server's url. Skipping the fetch hands on the stored one.
            EXPECT_EQ (delivered.results[0].url,
                       c.fetches ? "https://example.com/fresh" : "https://example.com/remembered");
        }
    }
}

// When a fetch is due and fails, the remembered answer is not handed on, and
// nothing is stored, so the next editor tries again.
TEST_F (UpdateFetch, FailedFetchDeliversNothing)
{
    // The reply is raw bytes with no HTTP status line at all.
    server.route ("/updates/talvo-lite.json", { "garbage" });
    const auto old = juce::String (juce::Time::currentTimeMillis() - 2 * day);
    // Two days old, so the check is due and must reach the server.
    store ({ { "lastUpdateCheck", old }, { "lastSeenVersion", "1.5.0" }, { "lastSeenUrl", "" } });

    UpdateChecker checker (server.address());
    Delivered delivered;
    delivered.attach (checker);
    checker.checkForUpdates();
    finish (checker);

    EXPECT_EQ (server.requests(), 1);
    EXPECT_TRUE (delivered.results.empty());
    // The stamp is left as it was, so the check stays due.
    EXPECT_EQ (storedKeys()["lastUpdateCheck"], old);
}

// TALVO_UPDATE_SERVER is a build definition. The last check shows that a trailing slash on the
// address does not double the slash before the path.
TEST (UpdateServerSetting, BuildSettingNamesTheManifestAndProductPage)
{
    EXPECT_EQ (UpdateChecker::defaultServerAddress(), TALVO_UPDATE_SERVER);
    const UpdateChecker checker;
    EXPECT_EQ (checker.getManifestAddress(), juce::String (TALVO_UPDATE_SERVER) + "/updates/talvo-lite.json");
    EXPECT_EQ (checker.getProductPageAddress(), juce::String (TALVO_UPDATE_SERVER) + "/plugins/talvo-lite");
    EXPECT_EQ (UpdateChecker ("http://127.0.0.1:8765/").getManifestAddress(),
               "http://127.0.0.1:8765/updates/talvo-lite.json");
}

// For last = now - day + 1 the gap is 86,399,999 ms, one short of a day, so no check is due. Zero
// and negative stamps count as never checked.
TEST (UpdateSchedule, DueOnceADay)
{
    const juce::int64 now = 1750000000000;
    EXPECT_TRUE (isUpdateCheckDue (0, now));
    EXPECT_TRUE (isUpdateCheckDue (-1, now));
    EXPECT_TRUE (isUpdateCheckDue (now - day, now));
    EXPECT_TRUE (isUpdateCheckDue (now - 30 * day, now));
    EXPECT_FALSE (isUpdateCheckDue (now - day + 1, now));
    EXPECT_FALSE (isUpdateCheckDue (now, now));
    EXPECT_FALSE (isUpdateCheckDue (now + 1, now));
    EXPECT_FALSE (isUpdateCheckDue (now + 365 * day, now));
}

// isNewerVersion compares each candidate against "1.0.0". Prefixes like "v" and suffixes like
// "-beta" are not newer. A number too long for 64 bits still counts as newer.
TEST (IsNewerVersion, AgainstCurrentVersion)
{
    struct Case
    {
        const char* candidate;
        bool newer;
    };
    const Case cases[] {
        { "1.0.1", true },      { "1.1", true },         { "2", true },           { " 1.0.1 ", true },
        { "1.0.0.1", true },    { "10.0.0", true },      { "", false },           { "1.0", false },
        { "1.0.0", false },     { "1.0.0.0", false },    { "1.0.0-beta", false }, { "v2.0.0", false },
        { "0.9.9", false },     { "1..1", true },       { "1.-1.5", false },     { "99999999999999999999", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (isNewerVersion (c.candidate, "1.0.0"), c.newer) << '"' << c.candidate << '"';

    // Empty tokens between two dots count as 0; the first difference decides.
    EXPECT_TRUE (isNewerVersion ("1.2", "1..3"));
    // The first tokens differ and 1 < 2, so the longer candidate still loses.
    EXPECT_FALSE (isNewerVersion ("1.9.9", "2"));
}
