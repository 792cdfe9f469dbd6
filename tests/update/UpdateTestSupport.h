/*
 * Helpers shared by the update tests. httpReply and redirectTo build raw HTTP/1.1 responses.
 * HttpServer serves them from its own thread on a loopback port, one connection at a time, looking
 * each request's path up in a route table. UpdateFixture clears the settings file before a test
 * and, after it, writes one recording a fresh check. It also reads and writes that file directly
 * and runs a check to its end. Routes may be set from the test thread while the server thread
 * reads them, so a mutex guards the table.
 */
#pragma once

#include "outside/SettingsFile.h"
#include "update/UpdateChecker.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <sys/socket.h>

#include <cerrno>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

namespace test
{
inline std::string httpReply (int status, const std::string& body, const std::string& extraHeaders = {})
{
    // The reason phrase is "OK" only for 200. Content-Length always matches the body. Each extra
    // header must end in CRLF before the blank line that ends the headers.
    return "HTTP/1.1 " + std::to_string (status) + (status == 200 ? " OK" : " Other") + "\r\n"
         + "Content-Type: application/json\r\nContent-Length: " + std::to_string (body.size())
         + "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body;
}

inline std::string redirectTo (const std::string& path)
{
    // A 302 with an empty body and a Location header, e.g. "Location: /hop2".
    return httpReply (302, {}, "Location: " + path + "\r\n");
}

// A small HTTP server on 127.0.0.1 with canned replies, one connection at a time.
class HttpServer : private juce::Thread
{
public:
    struct Reply
    {
        std::string bytes;   // sent as they stand, then the connection is closed
        bool hang = false;   // read the request and never answer
        // Zero means no pause.
        std::size_t pauseAt = 0; // when set: send this many bytes, pause, send the rest
    };

    HttpServer() : juce::Thread ("test http server")
    {
        // Port 0 lets the system choose a free port. address() reports the port actually bound.
        listening = listener.createListener (0, "127.0.0.1");
        startThread();
    }

    // The run and serve loops check threadShouldExit every 20 ms, so stopping normally takes far
    // less than the 10 s allowed.
    ~HttpServer() override { stopThread (10000); }

    bool isListening() const { return listening; }
    juce::String address() const { return "http://127.0.0.1:" + juce::String (listener.getBoundPort()); }

    void route (const std::string& path, Reply reply)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        routes[path] = std::move (reply);
    }

    void manifest (const std::string& body) { route ("/updates/talvo-lite.json", { httpReply (200, body) }); }

    int requests() const { return requestCount.load(); }
    bool isHanging() const { return hanging.load(); }
    // True once a client waiting on a hanging reply has closed its end.
    bool hangingClientLeft() const { return clientLeft.load(); }

private:
    void run() override
    {
        while (! threadShouldExit())
        {
            // The 20 ms wait lets the loop notice a stop request between connections.
            if (listener.waitUntilReady (true, 20) != 1)
                continue;
            std::unique_ptr<juce::StreamingSocket> client (listener.waitForNextConnection());
            if (client != nullptr)
                serve (*client);
        }
    }

    void serve (juce::StreamingSocket& client)
    {
        std::string request;
        char buffer[4096];
        // A client that sends no complete request within 5 s is dropped and not counted.
        const auto deadline = juce::Time::getMillisecondCounter() + 5000;
        while (request.find ("\r\n\r\n") == std::string::npos && ! threadShouldExit())
        {
            if (juce::Time::getMillisecondCounter() > deadline)
                return;
            if (client.waitUntilReady (true, 20) != 1)
                continue;
            const int n = client.read (buffer, (int) sizeof (buffer), false);
            if (n <= 0)
                return;
            request.append (buffer, (size_t) n);
        }
        // The path is the text between the first two spaces of the request line, e.g. "GET /hop1
        // HTTP/1.1" gives "/hop1". A query string would stay part of it.
        const auto start = request.find (' ') + 1;
        const auto path = request.substr (start, request.find (' ', start) - start);

        // Paths with no route get a 404.
        Reply reply { httpReply (404, "not here") };
        {
            const std::lock_guard<std::mutex> lock (mutex);
            // The reply is copied under the lock, so a later route change does not alter one
            // already being sent.
            if (auto it = routes.find (path); it != routes.end())
                reply = it->second;
        }
        // Counted only once a full request head arrived, before any answer is sent.
        ++requestCount;

        if (reply.hang)
        {
            hanging = true;
            // Holds the connection and discards input until the client closes (read returns 0 or
            // less) or the socket reports an error.
            while (! threadShouldExit())
            {
                const int ready = client.waitUntilReady (true, 20);
                if (ready < 0 || (ready == 1 && client.read (buffer, (int) sizeof (buffer), false) <= 0))
                {
                    clientLeft = true;
                    break;
                }
            }
            return;
        }

        // MSG_NOSIGNAL: a client that gave up early must not take the test down with it.
        std::size_t sent = 0;
        while (sent < reply.bytes.size() && ! threadShouldExit())
        {
            // When sent reaches pauseAt, the loop sleeps 300 ms and then sends the rest. Once sent
            // passes pauseAt, this no longer fires.
            if (reply.pauseAt > 0 && sent == reply.pauseAt)
                juce::Thread::sleep (300);
            // The first stretch stops at pauseAt; after that, the end of the reply.
            const auto end = reply.pauseAt > sent ? reply.pauseAt : reply.bytes.size();
            const auto n = ::send (client.getRawSocketHandle(), reply.bytes.data() + sent, end - sent, MSG_NOSIGNAL);
            if (n > 0)
                sent += (std::size_t) n;
            else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                client.waitUntilReady (false, 20);
            else
                break;
        }
    }

    juce::StreamingSocket listener;
    bool listening = false;
    std::mutex mutex;
    std::map<std::string, Reply> routes;
    std::atomic<int> requestCount { 0 };
    // Both flags are set once and never reset within a server's life.
    std::atomic<bool> hanging { false }, clientLeft { false };
};

// Each test starts with no settings file and leaves the quiet one the test main
// writes (so editors built by other tests never reach for a server).
class UpdateFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Loop tests call SetUp again per case to get back to no file.
        talvoSettingsFile().deleteFile();
        // Also removes the set-aside file, so its presence can only come from the current case.
        talvoSettingsFile().getSiblingFile ("TalvoLite.settings.unreadable").deleteFile();
    }

    void TearDown() override
    {
        // Runs queued messages before the settings file is rewritten.
        pumpPending();
        talvoSettingsFile().getSiblingFile ("TalvoLite.settings.unreadable").deleteFile();
        writeSettingsFile (talvoSettingsFile(), { { UpdateChecker::lastUpdateCheckKey, juce::String (juce::Time::currentTimeMillis()) },
                                                  { UpdateChecker::lastSeenVersionKey, UpdateChecker::productVersion } });
    }

    // Reads the file itself, not any open settings object, so it shows what was actually saved.
    static SettingsValues storedKeys() { return readSettingsFile (talvoSettingsFile()).values; }

    // Replaces the whole file with exactly these keys; an empty list leaves a file with none. A
    // failed write fails the test but returns only from store.
    static void store (std::initializer_list<std::pair<const char*, juce::String>> keys)
    {
        SettingsValues values;
        for (const auto& [key, value] : keys)
            values[key] = value;
        ASSERT_TRUE (writeSettingsFile (talvoSettingsFile(), values));
    }

    // Runs one check to its end: the worker's result, if any, is delivered.
    static void finish (UpdateChecker& checker)
    {
        // Waits up to 20 s for the worker thread to end. The result is posted to the message
        // thread, so pumpPending is needed to deliver it.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return ! checker.isThreadRunning(); }, 20000));
        pumpPending();
    }
};
} // namespace test
