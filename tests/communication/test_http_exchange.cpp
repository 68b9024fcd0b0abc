/*
 * Exercises HttpExchange against scripted FakeHttpServer replies: plain requests, JSON bodies,
 * downloads into a device, multipart uploads, redirects and the limits on time, size and rate. A
 * case sets a route, runs the request to its end with runTask, then checks the response and what
 * the server recorded. Failures arrive as HttpError; a helper turns the kind into an int so that
 * data tables can hold an expected failure or the value for none. The client and server are made
 * anew for each case, while the redirect cases build their own pair of servers and a client with
 * the redirect rule under test.
 */
#include "communication/http_exchange.h"
#include "support/fake_http_server.h"
#include "support/run_task.h"
#include "support/test_host.h"
#include "support/test_class.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>

using namespace std::chrono_literals;
using Behaviour = FakeHttpServer::Behaviour;
using Reply = FakeHttpServer::Reply;
// Lets a Reply travel through QVariant as a column of a data table. It stands outside the unnamed
// namespace because the macro specialises a Qt template.
Q_DECLARE_METATYPE(FakeHttpServer::Reply)

namespace {
constexpr int none = -1;  // no error expected

// Runs an exchange and gives the kind of its failure, or none.
template <class T>
int failureOf(QCoro::Task<T> task)
{
    // Catches HttpError alone. Any other exception type passes through and fails the case instead
    // of being mistaken for an expected kind.
    try {
        runTask(std::move(task));
    } catch (const HttpError& error) {
        return int(error.kind());
    }
    return none;
}

// The default cap is 1 << 20 bytes, that is 1048576 or 1 MiB; cases that test the cap pass their
// own.
HttpLimits limits(std::chrono::milliseconds deadline, qint64 maxBodyBytes = 1 << 20)
{
    HttpLimits l;
    l.deadline = deadline;
    l.maxBodyBytes = maxBodyBytes;
    return l;
}

// Reports through pointers, so their targets must live until the task has ended. kind stays empty
// when the exchange succeeds, while done is set either way, which tells "still waiting" from
// "ended without error".
QCoro::Task<void> awaitOutcome(QCoro::Task<HttpResponse> task, std::optional<HttpErrorKind>* kind, bool* done)
{
    try {
        co_await std::move(task);
    } catch (const HttpError& error) {
        *kind = error.kind();
    }
    *done = true;
}
}  // namespace

class TestHttpExchange : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeHttpServer> _server;
    std::unique_ptr<HttpExchange> _http;

private slots:
    void init()
    {
        _server = std::make_unique<FakeHttpServer>();
        QVERIFY2(_server->start(testHost()), qPrintable(_server->errorText()));
        _http = std::make_unique<HttpExchange>();
    }
    void cleanup()
    {
        // The client goes first, so exchanges still running are aborted while the server they talk
        // to exists.
        _http.reset();
        _server.reset();
    }

    // The deadline covers the whole exchange: a server that sends its headers at once and then
    // keeps the body coming slowly is cut off, as is one that never answers.
    void deadlineCoversWholeExchange_data()
    {
        QTest::addColumn<Reply>("reply");
        Reply trickle{200, QByteArray(200, 'x')};
        trickle.behaviour = Behaviour::trickle;
        trickle.chunkBytes = 1;
        // 200 bytes at one byte per 50 ms take about 10 s, far past the 400 ms deadline, yet the
        // pauses between bytes are short. A limit on silence alone would not end this reply.
        trickle.intervalMs = 50;
        Reply hang;
        hang.behaviour = Behaviour::hang;
        Reply late{200, "{}"};
        // The whole reply is held back for 5 s, so here the deadline strikes while the client
        // still waits for the headers.
        late.delayMs = 5000;
        QTest::newRow("trickling body") << trickle;
        QTest::newRow("hang") << hang;
        QTest::newRow("late headers") << late;
    }
    void deadlineCoversWholeExchange()
    {
        QFETCH(Reply, reply);
        _server->route("/slow", reply);
        QCOMPARE(failureOf(_http->get(_server->url("/slow"), {}, limits(400ms))), int(HttpErrorKind::timeout));
        // The aborted exchange closed its connection.
        QTRY_COMPARE(_server->inFlight(), 0);
    }

    void statusAndBody_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("failure");  // HttpErrorKind or none
        // Error replies carry this message, but HttpError::message() keeps to the status text; the
        // server's own words stay available in body().
        const QByteArray object = R"({"message":"坏了"})";
        QTest::newRow("200 object") << 200 << object << none;
        QTest::newRow("201 empty") << 201 << QByteArray() << none;
        QTest::newRow("299 text") << 299 << QByteArray("ok") << none;
        // Together with the 299 row this pins the border: 200 to 299 is success, and 300 without a
        // redirect target is already a failure.
        QTest::newRow("300") << 300 << object << int(HttpErrorKind::httpStatus);
        QTest::newRow("404 object") << 404 << object << int(HttpErrorKind::httpStatus);
        QTest::newRow("404 empty") << 404 << QByteArray() << int(HttpErrorKind::httpStatus);
        QTest::newRow("409 object") << 409 << object << int(HttpErrorKind::httpStatus);
        QTest::newRow("500 html") << 500 << QByteArray("<html>oops</html>") << int(HttpErrorKind::httpStatus);
        QTest::newRow("502 object") << 502 << object << int(HttpErrorKind::httpStatus);
    }
    void statusAndBody()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, failure);
        _server->route("/r", {status, body});
        try {
            const HttpResponse response = runTask(_http->get(_server->url("/r")));
            // Reached when no error was thrown. A row that expects a failure stops here, so a bad
            // status taken as success does not slip through.
            QCOMPARE(failure, none);
            QCOMPARE(response.status, status);
            QCOMPARE(response.body, body);
        } catch (const HttpError& error) {
            QCOMPARE(int(error.kind()), failure);
            QCOMPARE(error.statusCode(), status);
            // The body of a failed reply is kept as received, so a caller can still read details
            // the server put there.
            QCOMPARE(error.body(), body);
            QCOMPARE(error.message(), QStringLiteral("请求失败：HTTP ") + QString::number(status));
        }
    }

    void jsonObjectDecoding_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("failure");
        QTest::newRow("object") << QByteArray(R"({"名称":"臂","n":1})") << none;
        // 0xe9 is é in Latin-1, but in UTF-8 it opens a three-byte sequence, and the quote after
        // it cannot continue one.
        QTest::newRow("latin-1 in a string") << QByteArray("{\"a\":\"caf\xe9\"}") << int(HttpErrorKind::badUtf8);
        // The object is complete before the stray byte, yet the kind is badUtf8 and not badJson:
        // the encoding of the whole body is judged first.
        QTest::newRow("stray byte outside strings") << QByteArray("{\"a\":1}\xff") << int(HttpErrorKind::badUtf8);
        // The bytes ED A0 80 would decode to U+D800, half of a surrogate pair, which UTF-8 does
        // not allow.
        QTest::newRow("encoded surrogate") << QByteArray("{\"a\":\"\xed\xa0\x80\"}") << int(HttpErrorKind::badUtf8);
        // C0 AF is a two-byte spelling of "/", which is 0x2F and fits in one byte. UTF-8 forbids
        // such overlong forms.
        QTest::newRow("overlong slash") << QByteArray("{\"a\":\"\xc0\xaf\"}") << int(HttpErrorKind::badUtf8);
        QTest::newRow("not json") << QByteArray("<html>") << int(HttpErrorKind::badJson);
        QTest::newRow("empty") << QByteArray() << int(HttpErrorKind::badJson);
        // Valid JSON of the wrong shape has a kind of its own, apart from text that does not
        // parse.
        QTest::newRow("array") << QByteArray("[]") << int(HttpErrorKind::notObject);
        QTest::newRow("string") << QByteArray("\"x\"") << int(HttpErrorKind::notObject);
    }
    void jsonObjectDecoding()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, failure);
        // Served as Latin-1 on purpose: the declared character set does not matter.
        _server->route("/j", {200, body, "application/json; charset=iso-8859-1"});
        // Fetched outside the try block: the request must succeed for each row, because the body
        // is not judged until jsonObject() is called.
        const HttpResponse response = runTask(_http->get(_server->url("/j")));
        try {
            const Json json = response.jsonObject();
            QCOMPARE(failure, none);
            QCOMPARE(json.value("n", 0), 1);
        } catch (const HttpError& error) {
            QCOMPARE(int(error.kind()), failure);
        }
    }

    void transportFailuresAndCap_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<qint64>("cap");
        QTest::addColumn<int>("failure");
        Reply big{200, QByteArray(4096, 'x')};
        Reply bigUnannounced = big;
        // Without an announced length the client cannot refuse the reply up front and has to count
        // the bytes as they come.
        bigUnannounced.announceLength = false;
        Reply reset{200, "{}"};
        reset.behaviour = Behaviour::reset;
        Reply cut{200, QByteArray(100, 'x')};
        // The headers promise 100 bytes and the connection closes before they arrive. That must
        // count as a network failure, not as a short body.
        cut.behaviour = Behaviour::closeAfterHeaders;
        QTest::newRow("at the cap") << big << qint64(4096) << none;
        // One byte less than the 4096 of the body. The row above, with a cap of exactly 4096,
        // passes, so the cap itself is still allowed.
        QTest::newRow("announced over the cap") << big << qint64(4095) << int(HttpErrorKind::tooBig);
        QTest::newRow("streamed over the cap") << bigUnannounced << qint64(4095) << int(HttpErrorKind::tooBig);
        QTest::newRow("reset") << reset << qint64(1 << 20) << int(HttpErrorKind::network);
        QTest::newRow("closed after the headers") << cut << qint64(1 << 20) << int(HttpErrorKind::network);
    }
    void transportFailuresAndCap()
    {
        QFETCH(Reply, reply);
        QFETCH(qint64, cap);
        QFETCH(int, failure);
        _server->route("/t", reply);
        QCOMPARE(failureOf(_http->get(_server->url("/t"), {}, limits(10s, cap))), failure);
    }

    void nothingListening()
    {
        // Started and closed again to get an address whose port was just given up, so that
        // connecting to it is refused at once.
        FakeHttpServer closed;
        QVERIFY(closed.start(testHost()));
        const QUrl url = closed.url("/x");
        closed.close();
        QCOMPARE(failureOf(_http->get(url)), int(HttpErrorKind::network));
        // The operator's text names the failure in Chinese; Qt's English words stay in detail().
        try {
            // The request is made a second time because failureOf() keeps the kind alone, and the
            // texts are wanted here.
            runTask(_http->get(url));
            QFAIL("no failure");
        } catch (const HttpError& error) {
            QCOMPARE(error.message(), QStringLiteral("网络连接失败（连接被拒绝）"));
            QVERIFY2(error.detail().contains(QStringLiteral("refused"), Qt::CaseInsensitive), qPrintable(error.detail()));
        }
    }

    // Values are percent-encoded in full: a "+" must not reach the server as a blank.
    void queryValuesEncoded()
    {
        _server->route("/q", {200, "{}"});
        const QUrl url = HttpExchange::withQuery(_server->url("/q"), {{"partId", "a+b c&d=é"}, {"n", "1"}});
        runTask(_http->get(url));
        const FakeHttpServer::Request& seen = _server->requests().constLast();
        // By character: + becomes %2B, the blank %20, & becomes %26, = becomes %3D, and é its two
        // UTF-8 bytes C3 A9. The pairs keep the order they were given in.
        QCOMPARE(seen.query, QByteArray("partId=a%2Bb%20c%26d%3D%C3%A9&n=1"));
        QCOMPARE(seen.queryValue("partId"), QStringLiteral("a+b c&d=é"));

        // With no values the URL gets no "?" at all, not an empty query.
        const QUrl bare = HttpExchange::withQuery(_server->url("/q"), {});
        QVERIFY(!bare.hasQuery());
        runTask(_http->get(bare));
        QVERIFY(_server->requests().constLast().query.isEmpty());
    }

    // Keys keep their order, null stays, reals keep their form (no "1e-05"), nothing is sorted or indented.
    void orderedJsonBody()
    {
        _server->route("/p", {200, "{}"});
        Json body = Json::object();
        body["sessionId"] = nullptr;
        body["count"] = 8;
        // A whole number held as a real must go out as 2.0, so that it stays distinct from the
        // integer 8 above it.
        body["intervalSeconds"] = 2.0;
        body["name"] = "点云";
        body["roi"] = {0.1, -0.3};
        body["step"] = 0.00001;
        body["checkHealth"] = true;
        runTask(_http->postJson(_server->url("/p"), body));
        const FakeHttpServer::Request& seen = _server->requests().constLast();
        QCOMPARE(seen.method, QByteArray("POST"));
        QCOMPARE(seen.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(seen.body,
                 QByteArray(R"({"sessionId":null,"count":8,"intervalSeconds":2.0,"name":"点云","roi":[0.1,-0.3],)"
                            R"("step":0.00001,"checkHealth":true})"));
    }

    // Destroying the client aborts its exchanges; the callers hear "cancelled" on a later turn
    // of the loop, not from inside the destructor.
    void ownerDestroyedMidExchange()
    {
        Reply hang;
        hang.behaviour = Behaviour::hang;
        _server->route("/hang", hang);
        std::optional<HttpErrorKind> kinds[2];
        bool done[2] = {false, false};
        // The 60 s deadline is far beyond the length of this case, so a time-out cannot be what
        // ends the exchange. The result is held in a variable and not awaited, which lets both
        // exchanges run side by side.
        auto first = awaitOutcome(_http->get(_server->url("/hang"), {}, limits(60s)), &kinds[0], &done[0]);
        auto second = awaitOutcome(_http->postJson(_server->url("/hang"), Json::object(), limits(60s)), &kinds[1],
                                   &done[1]);
        // Both requests must have reached the server before the client is destroyed; otherwise the
        // case might abort exchanges that had not really begun.
        QTRY_COMPARE(_server->inFlight(), 2);
        _http.reset();
        // No event loop has run since the reset, so a caller that had already resumed would have
        // done so inside the destructor, while the client was half gone.
        QVERIFY(!done[0] && !done[1]);
        QTRY_VERIFY(done[0] && done[1]);
        QCOMPARE(kinds[0], std::optional(HttpErrorKind::cancelled));
        QCOMPARE(kinds[1], std::optional(HttpErrorKind::cancelled));
        QTRY_COMPARE(_server->inFlight(), 0);
        // Both requests were open at the same time: the client did not hold the second back until
        // the first had ended.
        QCOMPARE(_server->peakInFlight(), 2);
    }

    // No redirect leaves the origin unless the client takes HTTPS ones, and then only from HTTPS
    // to HTTPS without a body: a POST body never goes on to another host, nor is its answer taken.
    void redirects_data()
    {
        QTest::addColumn<int>("redirects");  // HttpRedirects
        QTest::addColumn<bool>("fromTls");
        QTest::addColumn<bool>("toTls");
        QTest::addColumn<bool>("sameServer");
        QTest::addColumn<bool>("post");
        QTest::addColumn<int>("status");  // of the redirect
        QTest::addColumn<bool>("followed");
        const int same = int(HttpRedirects::sameOrigin);
        const int https = int(HttpRedirects::httpsOnly);
        // 307 tells the client to repeat the request with the same method and body, so this row
        // also checks that the POST body arrives again at the new path.
        QTest::newRow("same origin, POST 307") << same << false << false << true << true << 307 << true;
        // Same host and scheme but another port, which makes it a different origin.
        QTest::newRow("other port, POST 307") << same << false << false << false << true << 307 << false;
        QTest::newRow("other port, POST 308") << same << false << false << false << true << 308 << false;
        QTest::newRow("other port, GET 302") << same << false << false << false << false << 302 << false;
        QTest::newRow("other HTTPS origin, GET") << same << true << true << false << false << 302 << false;
        QTest::newRow("HTTPS only: other HTTPS origin, GET") << https << true << true << false << false << 301 << true;
        // The ban on sending a body onwards concerns other hosts. Within the same HTTPS origin the
        // POST may be repeated.
        QTest::newRow("HTTPS only: same origin, POST 307") << https << true << true << true << true << 307 << true;
        QTest::newRow("HTTPS only: HTTPS to HTTP") << https << true << false << false << false << 302 << false;
        QTest::newRow("HTTPS only: POST 307 to other HTTPS origin") << https << true << true << false << true << 307 << false;
        QTest::newRow("HTTPS only: HTTP to other HTTP origin") << https << false << false << false << false << 302 << false;
    }
    void redirects()
    {
        QFETCH(int, redirects);
        QFETCH(bool, fromTls);
        QFETCH(bool, toTls);
        QFETCH(bool, sameServer);
        QFETCH(bool, post);
        QFETCH(int, status);
        QFETCH(bool, followed);
        FakeHttpServer from;
        QVERIFY2(fromTls ? from.startTls(testHost()) : from.start(testHost()), qPrintable(from.errorText()));
        FakeHttpServer other;
        // When the redirect stays on one server, the second is never started and has no
        // certificate.
        if (!sameServer) {
            QVERIFY2(toTls ? other.startTls(testHost()) : other.start(testHost()), qPrintable(other.errorText()));
        }
        FakeHttpServer& to = sameServer ? from : other;
        Reply moved{status, "moved", "text/plain"};
        // Written as an absolute URL and built here, since the server's address is known only once
        // it has started.
        moved.headers = {{"Location", to.url("/end").toEncoded()}};
        from.route("/start", moved);
        to.route("/end", {200, R"({"answer":"from the end"})"});
        HttpExchange http(nullptr, HttpRedirects(redirects));
        QList<QSslCertificate> trusted;
        for (const FakeHttpServer* server : {&from, &other}) {
            if (!server->certificate().isNull()) {
                trusted << server->certificate();
            }
        }
        // The client must trust both test servers. Without this the TLS handshake would fail as a
        // network error, and the rows that expect a refusal would pass for the wrong reason.
        http.setExtraCaCertificates(trusted);
        const Json scan{{"scan", "secret"}};
        const auto exchange = [&] { return post ? http.postJson(from.url("/start"), scan) : http.get(from.url("/start")); };
        // Counts requests for /end alone: when both ends are the same server, its list holds the
        // request for /start as well.
        const auto endRequests = [&] {
            return std::count_if(to.requests().begin(), to.requests().end(),
                                 [](const FakeHttpServer::Request& r) { return r.path == QLatin1String("/end"); });
        };
        if (!followed) {
            QCOMPARE(failureOf(exchange()), int(HttpErrorKind::network));
            // The error alone would not prove enough: the target must never have been asked, not
            // even with its answer thrown away.
            QCOMPARE(endRequests(), 0);
            return;
        }
        const HttpResponse response = runTask(exchange());
        QCOMPARE(response.body, QByteArray(R"({"answer":"from the end"})"));
        QCOMPARE(endRequests(), 1);
        if (post) {
            QCOMPARE(to.requests().constLast().body, QByteArray(R"({"scan":"secret"})"));
        }
    }

    // Every redirect not followed says so, whatever its target: another origin, another scheme
    // (file:, ftp:, data:) or no address at all.
    void refusedRedirectText_data()
    {
        QTest::addColumn<int>("redirects");  // HttpRedirects
        QTest::addColumn<bool>("tls");
        // The text "OTHER" is replaced in the test body, because the second server gets its
        // address only when it is started there.
        QTest::addColumn<QByteArray>("location");  // "OTHER" stands for another server's address
        const int same = int(HttpRedirects::sameOrigin);
        const int https = int(HttpRedirects::httpsOnly);
        QTest::newRow("to a local file") << same << false << QByteArray("file:///etc/passwd");
        QTest::newRow("to ftp") << same << false << ("ftp://" + testHost().toString().toLatin1() + "/x");
        QTest::newRow("to data") << same << false << QByteArray("data:text/plain,x");
        // The bracket opens an IPv6 address that never closes, so no valid URL can be made from
        // it.
        QTest::newRow("to no address") << same << false << QByteArray("http://[");
        QTest::newRow("to another origin") << same << false << QByteArray("OTHER");
        QTest::newRow("HTTPS only: to a local file") << https << true << QByteArray("file:///etc/passwd");
        QTest::newRow("HTTPS only: to plain HTTP") << https << true << QByteArray("OTHER");
    }
    void refusedRedirectText()
    {
        QFETCH(int, redirects);
        QFETCH(bool, tls);
        QFETCH(QByteArray, location);
        FakeHttpServer from;
        QVERIFY2(tls ? from.startTls(testHost()) : from.start(testHost()), qPrintable(from.errorText()));
        FakeHttpServer other;
        // This server speaks plain HTTP in each row, so for the HTTPS client it is the step down
        // to HTTP that gets refused.
        QVERIFY2(other.start(testHost()), qPrintable(other.errorText()));
        other.route("/end", {200, "{}"});
        Reply moved{302, "moved", "text/plain"};
        moved.headers = {{"Location", location == "OTHER" ? other.url("/end").toEncoded() : location}};
        from.route("/start", moved);
        HttpExchange http(nullptr, HttpRedirects(redirects));
        if (tls) {
            http.setExtraCaCertificates({from.certificate()});
        }
        try {
            runTask(http.get(from.url("/start"), {}, limits(5s)));
            // Needed because a followed redirect throws nothing, and the case would otherwise end
            // without checking an error.
            QFAIL("the redirect was followed");
        } catch (const HttpError& error) {
            QCOMPARE(int(error.kind()), int(HttpErrorKind::network));
            QCOMPARE(error.message(), QStringLiteral("网络连接失败（重定向被拒绝）"));
        }
        QVERIFY(other.requests().isEmpty());
    }

    // The cap counts the body as it comes out of decompression, and a reply whose decompression
    // Qt gave up on is a failure, never a shorter body with status 200.
    void compressedReplies_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<qint64>("cap");
        QTest::addColumn<int>("failure");
        QTest::addColumn<qint64>("received");  // the body's size when it passes
        // 12 << 20 is 12582912 zero bytes, which gzip shrinks to a tiny fraction of that, well
        // under 1 MiB. A cap that counted bytes on the wire would never stop these rows.
        const QByteArray zeros12 = FakeHttpServer::gzip(QByteArray(12 << 20, '\0'));
        const QByteArray zeros64 = FakeHttpServer::gzip(QByteArray(64 << 20, '\0'));
        const QByteArray json = FakeHttpServer::gzip(R"({"a":1})");
        const int tooBig = int(HttpErrorKind::tooBig);
        QTest::newRow("12 MiB of zeros, 1 MiB cap") << zeros12 << qint64(1 << 20) << tooBig << qint64(0);
        QTest::newRow("12 MiB of zeros, 8 MiB cap") << zeros12 << qint64(8 << 20) << tooBig << qint64(0);
        QTest::newRow("64 MiB of zeros, 8 MiB cap") << zeros64 << qint64(8 << 20) << tooBig << qint64(0);
        QTest::newRow("64 MiB of zeros, 16 MiB cap") << zeros64 << qint64(16 << 20) << tooBig << qint64(0);
        // The counterpart to the rows above: strong compression alone is no reason to refuse, and
        // all 12 MiB must arrive when the cap allows them.
        QTest::newRow("12 MiB of zeros within a 16 MiB cap") << zeros12 << qint64(16 << 20) << none << qint64(12 << 20);
        // The size expected is that of the decoded text: {"a":1} has 7 characters.
        QTest::newRow("small JSON") << json << qint64(1 << 20) << none << qint64(7);
        // The first 10 bytes are the fixed gzip header and stay intact, so the reply looks like
        // gzip until the data after it fails to decode.
        QTest::newRow("corrupt stream") << json.left(10) + QByteArray(64, '\x55') << qint64(1 << 20)
                                        << int(HttpErrorKind::network) << qint64(0);
        // Everything received decodes well, but the end of the stream never comes. The part
        // decoded so far must not be passed off as the whole body.
        QTest::newRow("stream cut short") << zeros12.left(zeros12.size() / 2) << qint64(16 << 20)
                                          << int(HttpErrorKind::network) << qint64(0);
    }
    void compressedReplies()
    {
        QFETCH(QByteArray, sent);
        QFETCH(qint64, cap);
        QFETCH(int, failure);
        QFETCH(qint64, received);
        Reply reply{200, sent};
        reply.headers = {{"Content-Encoding", "gzip"}};
        _server->route("/z", reply);
        try {
            const HttpResponse response = runTask(_http->get(_server->url("/z"), {}, limits(10s, cap)));
            QCOMPARE(none, failure);
            QCOMPARE(response.body.size(), received);
        } catch (const HttpError& error) {
            // Shows Qt's own error text on a mismatch, which tells a failed decompression from a
            // broken connection when the kinds differ.
            QVERIFY2(int(error.kind()) == failure, qPrintable(error.detail()));
            if (failure == int(HttpErrorKind::tooBig)) {
                QCOMPARE(error.message(), QStringLiteral("响应数据过大"));
            }
        }
    }

    // Without an overall deadline a body that keeps a byte coming now and then, and so never
    // trips the inactivity limit, still ends: its average over the window stays below the floor.
    void slowBodiesEnd_data()
    {
        QTest::addColumn<bool>("download");
        QTest::addColumn<int>("chunkBytes");
        QTest::addColumn<int>("failure");
        // One byte per 20 ms gives about 20 bytes in a 400 ms window, where roughly 1638 are
        // required. At that pace the 40960 bytes would take over 13 minutes.
        QTest::newRow("download, a byte every 20 ms") << true << 1 << int(HttpErrorKind::timeout);
        // 1024 bytes per 20 ms send the whole body in 40 steps, about 0.8 s, so at least one full
        // window passes and is found fast enough.
        QTest::newRow("download, steady") << true << 1024 << none;
        QTest::newRow("exchange, a byte every 20 ms") << false << 1 << int(HttpErrorKind::timeout);
        QTest::newRow("exchange, steady") << false << 1024 << none;
    }
    void slowBodiesEnd()
    {
        QFETCH(bool, download);
        QFETCH(int, chunkBytes);
        QFETCH(int, failure);
        Reply reply{200, QByteArray(40 * 1024, 'x'), "application/octet-stream"};
        reply.behaviour = Behaviour::trickle;
        reply.chunkBytes = chunkBytes;
        reply.intervalMs = 20;
        _server->route("/slow", reply);
        // 400 ms windows at 4 KiB/s at least: 1.6 KiB per window; the steady body sends 20 KiB.
        const HttpMinimumRate floor{400ms, 4096};
        if (download) {
            QBuffer out;
            out.open(QIODevice::WriteOnly);
            HttpDownloadLimits l;
            // Longer than the 20 ms between chunks, so the silence limit does not trip and the
            // minimum rate has to end the slow body.
            l.inactivity = 300ms;
            l.minimumRate = floor;
            QCOMPARE(failureOf(_http->downloadInto(_server->url("/slow"), &out, l)), failure);
        } else {
            // The 60 s deadline is out of the way: the rate check needs no more than a few 400 ms
            // windows to reach its verdict.
            HttpLimits l = limits(60s);
            l.inactivity = 300ms;
            l.minimumRate = floor;
            QCOMPARE(failureOf(_http->get(_server->url("/slow"), {}, l)), failure);
        }
        QTRY_COMPARE(_server->inFlight(), 0);
    }

    // A download keeps the bytes as served: nothing is decoded on the way, so neither the cap
    // nor the memory can be outgrown by a compressed reply.
    void downloadKeepsBytesAsServed()
    {
        const QByteArray sent = FakeHttpServer::gzip(QByteArray(12 << 20, '\0'));
        Reply reply{200, sent, "application/gzip"};
        reply.headers = {{"Content-Encoding", "gzip"}};
        _server->route("/pkg", reply);
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        HttpDownloadLimits l;
        // The compressed bytes fit under 1 MiB and the decoded 12 MiB would not, so the download
        // fails if anything decodes it on the way.
        l.maxBytes = 1 << 20;
        QCOMPARE(runTask(_http->downloadInto(_server->url("/pkg"), &out, l)), sent.size());
        QCOMPARE(out.data(), sent);
        // Qt decompresses replies by itself unless the request sets Accept-Encoding. The header
        // sent here therefore keeps the bytes untouched even though the server answers with gzip
        // regardless.
        QCOMPARE(_server->requests().constLast().header("Accept-Encoding"), QByteArray("identity"));
    }

    void downloadStreamsIntoDevice()
    {
        Reply reply{200, QByteArray(100000, 'p'), "application/octet-stream"};
        // With no length announced the total is unknown, and progress reports it as -1.
        reply.announceLength = false;
        _server->route("/pkg", reply);
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        QList<std::pair<qint64, qint64>> seen;
        const qint64 written = runTask(_http->downloadInto(_server->url("/pkg"), &out, {},
                                                           [&seen](qint64 done, qint64 total) { seen.append({done, total}); }));
        QCOMPARE(written, 100000);
        QCOMPARE(out.data(), reply.body);
        QVERIFY(!seen.isEmpty());
        // The last report must cover the complete body, so a progress display fed by it ends at
        // the full size.
        QCOMPARE(seen.constLast(), (std::pair<qint64, qint64>(100000, -1)));
    }

    // Each way a download fails is reported as its own kind.
    void downloadFailures_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<int>("failure");
        Reply big{200, QByteArray(5000, 'x')};
        Reply bigUnannounced = big;
        bigUnannounced.announceLength = false;
        Reply stalls{200, QByteArray(50, 'x')};
        stalls.behaviour = Behaviour::trickle;
        stalls.chunkBytes = 10;
        // Ten bytes come every 3 s, so the silence between chunks passes the 300 ms inactivity
        // limit long before the body of 50 is complete.
        stalls.intervalMs = 3000;
        Reply cut{200, QByteArray(100, 'x')};
        cut.behaviour = Behaviour::closeAfterHeaders;
        Reply missing{404, "{}"};
        Reply hang;
        hang.behaviour = Behaviour::hang;
        QTest::newRow("announced over the cap") << big << int(HttpErrorKind::tooBig);
        QTest::newRow("streamed over the cap") << bigUnannounced << int(HttpErrorKind::tooBig);
        QTest::newRow("silent mid-body") << stalls << int(HttpErrorKind::timeout);
        QTest::newRow("no headers") << hang << int(HttpErrorKind::timeout);
        QTest::newRow("closed after the headers") << cut << int(HttpErrorKind::network);
        QTest::newRow("404") << missing << int(HttpErrorKind::httpStatus);
    }
    void downloadFailures()
    {
        QFETCH(Reply, reply);
        QFETCH(int, failure);
        _server->route("/pkg", reply);
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        HttpDownloadLimits limits;
        // Applies to the wait for the headers. The "no headers" row hangs without answering, and
        // the two limits together keep each failing row short.
        limits.headersDeadline = 500ms;
        limits.inactivity = 300ms;
        // One byte below the 5000 of the big replies, so both are refused by the smallest possible
        // margin.
        limits.maxBytes = 4999;
        QCOMPARE(failureOf(_http->downloadInto(_server->url("/pkg"), &out, limits)), failure);
    }

    // Progress counts the file's bytes only, not the multipart envelope around them.
    void multipartUpload()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("pkg.bin");
        QByteArray content(300000, '\0');
        for (int i = 0; i < content.size(); ++i) {
            // 7 is odd, so i * 7 cut to a byte runs through all 256 values before it repeats. The
            // file thus holds NUL, CR and LF bytes, which a text-minded upload would damage.
            content[i] = char(i * 7);
        }
        {
            // The inner block closes the file before the upload starts, which makes sure that
            // buffered bytes have been written out.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        _server->route("/ota/upload", {200, R"({"ok":true})"});
        QList<std::pair<qint64, qint64>> seen;
        const HttpResponse response = runTask(_http->uploadMultipart(
            _server->url("/ota/upload"), {{"targetVersion", "1.2.3"}, {"sha256", "abc"}},
            {"package", "arm-1.2.3.tar.gz", "application/octet-stream", path}, limits(10s),
            [&seen](qint64 done, qint64 total) { seen.append({done, total}); }));
        QCOMPARE(response.jsonObject().value("ok", false), true);

        QVERIFY(!seen.isEmpty());
        qint64 previous = 0;
        for (const auto& [done, total] : seen) {
            QCOMPARE(total, content.size());
            // Progress must rise strictly: a repeated or falling value fails, and so does one
            // above the file's size, which would mean that envelope bytes were counted.
            QVERIFY(done > previous && done <= total);
            previous = done;
        }
        QCOMPARE(previous, content.size());

        const FakeHttpServer::Request& request = _server->requests().constLast();
        QVERIFY(request.header("Content-Type").startsWith("multipart/form-data; boundary="));
        const QByteArray& body = request.body;
        const qsizetype version = body.indexOf("name=\"targetVersion\"\r\n\r\n1.2.3\r\n");
        const qsizetype sha = body.indexOf("name=\"sha256\"\r\n\r\nabc\r\n");
        const qsizetype file = body.indexOf("name=\"package\"; filename=\"arm-1.2.3.tar.gz\"");
        // The fields come before the file, in the order given, so a server reading the body as a
        // stream knows them before the package begins.
        QVERIFY(version > 0 && version < sha && sha < file);
        QVERIFY(body.indexOf("Content-Type: application/octet-stream", file) > file);
        // Finds the 300000 bytes as one unbroken run after the file's part header, so nothing was
        // inserted, lost or re-encoded.
        QVERIFY(body.indexOf(content, file) > file);
    }

    void uploadOfMissingFile()
    {
        QCOMPARE(failureOf(_http->uploadMultipart(_server->url("/ota/upload"), {}, {"package", "p", "x", "/nonexistent/p"})),
                 int(HttpErrorKind::file));
        // The file is checked before anything is sent: the server must not see a request whose
        // file cannot be read.
        QVERIFY(_server->requests().isEmpty());
    }

    // The arm and local services are reached directly even when a proxy is configured. (Qt
    // itself already skips the proxy for loopback, so only the decision can be checked here.)
    void localHostsBypassProxy_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("direct");
        QTest::newRow("arm on a home network") << "http://192.168.4.1:8890/ota/info" << true;
        QTest::newRow("10/8") << "http://10.0.0.7/" << true;
        QTest::newRow("top of 172.16/12") << "http://172.31.255.255/" << true;
        QTest::newRow("above 172.16/12") << "http://172.32.0.1/" << false;
        QTest::newRow("link-local") << "http://169.254.3.4/" << true;
        QTest::newRow("IPv6 link-local") << "http://[fe80::1]/" << true;
        // Host names are matched without regard to case.
        QTest::newRow("localhost") << "http://LOCALHOST:8893/" << true;
        QTest::newRow("loopback") << "http://127.0.0.14:8893/" << true;
        QTest::newRow("update server") << "https://updates.example/m.json" << false;
        QTest::newRow("public address") << "http://8.8.8.8/" << false;
    }
    void localHostsBypassProxy()
    {
        QFETCH(QString, url);
        QFETCH(bool, direct);
        // A static call that looks at the URL alone; no request is made, so the public addresses
        // in the table are never contacted.
        QCOMPARE(HttpExchange::goesDirect(QUrl(url)), direct);
    }

    void webSocketUpgrade()
    {
        _server->acceptWebSockets("/ws");
        // The server's side owns this socket, so a QPointer is used: it turns null by itself if
        // the socket is deleted.
        QPointer<QWebSocket> serverSide;
        connect(_server.get(), &FakeHttpServer::webSocketOpened, this, [&serverSide](QWebSocket* socket) {
            serverSide = socket;
            // The socket is also the context of the connection, so the echo handler goes away
            // together with it.
            connect(socket, &QWebSocket::textMessageReceived, socket,
                    [socket](const QString& text) { socket->sendTextMessage("echo " + text); });
        });
        QWebSocket client;
        QStringList received;
        connect(&client, &QWebSocket::textMessageReceived, this, [&received](const QString& t) { received << t; });
        QUrl url = _server->url("/ws");
        // url() gives an http address, while QWebSocket needs the ws scheme; host, port and path
        // stay the same.
        url.setScheme("ws");
        client.open(url);
        QTRY_COMPARE(client.state(), QAbstractSocket::ConnectedState);
        QVERIFY(serverSide);
        client.sendTextMessage("hi");
        QTRY_COMPARE(received, QStringList{"echo hi"});
        // The upgrade begins as an ordinary GET, so the server records it among its requests with
        // the headers the client sent.
        QCOMPARE(_server->requests().constLast().path, QStringLiteral("/ws"));
        QCOMPARE(_server->requests().constLast().header("Upgrade"), QByteArray("websocket"));
    }
};

QUILLMOOR_TEST_MAIN(TestHttpExchange)
#include "test_http_exchange.moc"
