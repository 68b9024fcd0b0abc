/*
 * Checks the app store at three levels: the built-in program list and its search, the screen state
 * that asks through a details dialog and then swaps the store for the programming page, and the
 * upload service talking to a fake HTTP server. The navigation tests share one fixture whose
 * dialog answers must be queued before the task that opens the dialog is run. Asynchronous calls
 * go through runTask, and the upload tests catch what it throws. Only the search field test loads
 * QML into a window of its own.
 */
#include "navigation/app_navigator.h"
#include "screens/app_store_screen.h"
#include "services/app_store_service.h"
#include "support/dialog_answerer.h"
#include "support/fake_http_server.h"
#include "support/qml_test_host.h"
#include "support/run_task.h"
#include "support/test_host.h"
#include "main/my_app_state.h"
#include "providers/core/provider_scope.h"
#include "support/qml_test_host.h"
#include "support/test_class.h"

#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include <limits>

namespace {
QStringList names(const std::vector<Program>& programs)
{
    QStringList list;
    for (const Program& program : programs) {
        list << program.name();
    }
    return list;
}

// Makes several passes because handling one event can post another, which a later pass then picks
// up. It doesn't sleep, so it is no substitute for waiting on a timer.
void settle()
{
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
    }
}

// These must equal the names from buildLocalApps. The list order is pickPlace, line, reset, so the
// indexes used in the tests below are 0, 1 and 2.
const QString pickPlace = QStringLiteral("抓取演示");
const QString line = QStringLiteral("直线探点");
const QString reset = QStringLiteral("快速归位");

// The store pushed over the shell, its dialogs answered from a queue.
struct OpenStore {
    // Member order matters twice. The answerer and both spies are built from the navigator, so it
    // has to come first, and the tests unpack the struct by position with structured bindings.
    AppNavigator navigator;
    DialogAnswerer dialogs{navigator};
    AppStoreScreenState state;
    QSignalSpy replaced{&navigator, &AppNavigator::routeReplaced};
    QSignalSpy pushed{&navigator, &AppNavigator::routePushed};

    OpenStore()
    {
        state.setNavigator(&navigator);
        navigator.push(QUrl(QStringLiteral("qrc:/Quillmoor/screens/AppStoreScreen.qml")));
        // The push of the store page has just been recorded. Clearing it lets a test read any
        // later count as a push made by the action under test.
        pushed.clear();
    }
};
}  // namespace

class TestAppStore : public QObject {
    Q_OBJECT

private slots:
    void filter_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        const QStringList all{pickPlace, line, reset};
        QTest::newRow("empty") << QString() << all;
        QTest::newRow("blanks only") << QStringLiteral("  \t ") << all;
        QTest::newRow("description, any case") << QStringLiteral("CARTESIAN") << QStringList{line};
        QTest::newRow("description word") << QStringLiteral("夹爪") << QStringList{pickPlace};
        // All three programs carry this author, so an author match returns the whole list.
        QTest::newRow("author") << QStringLiteral("本地精选") << all;
        // The blanks around the query are dropped before matching: "  快速 " finds "快速归位" as "快速"
        // would.
        QTest::newRow("name, surrounding blanks") << QStringLiteral("  快速 ") << QStringList{reset};
        QTest::newRow("ids are not searched") << QStringLiteral("line") << QStringList{};
        QTest::newRow("markup is text") << QStringLiteral("<b>") << QStringList{};
    }
    void filter()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        const std::vector<Program> apps = AppStoreScreenState::buildLocalApps();
        QCOMPARE(names(AppStoreScreenState::filteredApps(apps, query)), expected);

        // The page's cards follow the query and point back into the built-in list.
        AppStoreScreenState state;
        state.setSearchQuery(query);
        QStringList shown;
        for (const QVariant& card : state.cardsVariant()) {
            const QVariantMap map = card.toMap();
            shown << map.value(QStringLiteral("name")).toString();
            // The card's index is its position in the full list, not among the cards shown. For
            // the query "快速" the only card is first on the page but carries index 2.
            QCOMPARE(state.localApps()[size_t(map.value(QStringLiteral("index")).toInt())].name(), shown.last());
        }
        QCOMPARE(shown, expected);
    }

    void builtInProgramsSurviveTheirFile()
    {
        const std::vector<Program> apps = AppStoreScreenState::buildLocalApps();
        QCOMPARE(apps.size(), size_t(3));
        QCOMPARE(apps[0].id(), QStringLiteral("local_pick_place"));
        QCOMPARE(apps[0].blocks().size(), size_t(6));
        QCOMPARE(apps[0].blocks().front().type(), BlockType::backToInitial);
        // Compares the dumped text, so key order and number format count too: 220.0 must keep its
        // decimal and planMode must come last.
        QCOMPARE(apps[1].blocks()[1].params().dump(), std::string(R"({"x":220.0,"y":0.0,"z":180.0,"planMode":"cartesian"})"));
        for (const Program& program : apps) {
            QCOMPARE(program.author(), QStringLiteral("本地精选"));
            QCOMPARE(program.createdAt(), program.updatedAt());
            // A program written to its file form and read back must compare equal to the one it
            // came from.
            QCOMPARE(Program::deserialize(program.serialize()), program);
        }
    }

    void detailsDialogCancelKeepsTheStore()
    {
        OpenStore store;
        auto& [navigator, dialogs, state, replaced, pushed] = store;
        // Queue the answer first. The answerer closes the dialog as it opens, and with no answer
        // queued the dialog would stay open while the task waits on it.
        dialogs.answerNext(DialogPurpose::confirm, false);
        runTask(state.onOpenLocalTask(2));
        QCOMPARE(dialogs.count(), 1);
        const QVariantMap shown = dialogs.properties().constFirst();
        QCOMPARE(shown.value(QStringLiteral("title")).toString(), QStringLiteral("使用 \"快速归位\""));
        QCOMPARE(shown.value(QStringLiteral("message")).toString(),
                 QStringLiteral("来源: 本地精选任务\n作者: 本地精选\n描述: 将机械臂回到初始位，再等待一小段时间方便继续操作。\n积木数量: 2"));
        QCOMPARE(shown.value(QStringLiteral("confirmText")).toString(), QStringLiteral("下载并使用"));
        QCOMPARE(replaced.count(), 0);
        // Depth 2 is the root page plus the store, so cancelling has left the store on top.
        QCOMPARE(navigator.depth(), 2);
    }

    void useReplacesTheStoreAndKeepsTheDepth()
    {
        OpenStore store;
        auto& [navigator, dialogs, state, replaced, pushed] = store;
        dialogs.answerNext(DialogPurpose::confirm, true);
        runTask(state.onOpenLocalTask(0));
        QCOMPARE(replaced.count(), 1);
        // One replace and no push means the store's place is taken over. The depth stays at 2, and
        // the pop below lands on the root page instead of back in the store.
        QCOMPARE(pushed.count(), 0);
        QCOMPARE(replaced.constFirst().at(0).toUrl(), AppStoreScreenState::blockProgrammingPage());
        QCOMPARE(AppStoreScreenState::blockProgrammingPage().fileName(), QStringLiteral("BlockProgrammingScreen.qml"));
        // The program travels as its file text.
        const QString text = replaced.constFirst().at(1).toMap().value(QStringLiteral("programText")).toString();
        // The route's second argument is its property map. The text in it is turned back into
        // UTF-8 bytes and parsed, and must give the program that was picked.
        QCOMPARE(Program::deserialize(text.toUtf8()), state.localApps()[0]);
        QCOMPARE(navigator.depth(), 2);
        navigator.pop();
        QCOMPARE(navigator.depth(), 1);
        // An index from a stale card opens nothing.
        runTask(state.onOpenLocalTask(3));
        // Index 3 is one past the last of the three programs. The count still stands at 1 from the
        // first call, so not even the details dialog was opened.
        QCOMPARE(dialogs.count(), 1);
    }

    void upload_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("failure");
        QTest::newRow("201") << 201 << QString();
        QTest::newRow("200") << 200 << QString();
        // A 2xx status is not enough by itself: 200 and 201 pass, while 202 is reported as a
        // failure. An empty failure text marks the rows that must succeed.
        QTest::newRow("202 is not taken") << 202 << QStringLiteral("上传失败: HTTP 202");
        QTest::newRow("404") << 404 << QStringLiteral("上传失败: HTTP 404");
        QTest::newRow("500") << 500 << QStringLiteral("上传失败: HTTP 500");
    }
    void upload()
    {
        QFETCH(int, status);
        QFETCH(QString, failure);
        FakeHttpServer server;
        QVERIFY2(server.start(testHost()), qPrintable(server.errorText()));
        server.route(QStringLiteral("/api/apps"), {.status = status, .body = "{\"ok\":true}"});
        AppStoreService service({.baseUrl = server.url(QStringLiteral("/"))});
        const Program program = AppStoreScreenState::buildLocalApps()[1];
        try {
            QVERIFY(runTask(service.uploadApp(program)));
            // Catches a row that should have failed but returned normally. The opposite case, a
            // good status that throws, fails in the handler because the message is compared with
            // an empty text.
            QVERIFY(failure.isEmpty());
        } catch (const AppStoreServiceException& error) {
            QCOMPARE(error.message(), failure);
        }
        // Holds for good and bad statuses alike, so a refused upload is not tried again.
        QCOMPARE(server.requests().size(), 1);
        const FakeHttpServer::Request& request = server.requests().constFirst();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QStringLiteral("/api/apps"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(request.body, program.serialize());
    }

    void uploadTransportFailures_data()
    {
        QTest::addColumn<bool>("listening");
        QTest::addColumn<int>("kind");
        QTest::newRow("refused") << false << int(HttpErrorKind::network);
        QTest::newRow("hang") << true << int(HttpErrorKind::timeout);
    }
    void uploadTransportFailures()
    {
        QFETCH(bool, listening);
        QFETCH(int, kind);
        FakeHttpServer server;
        QVERIFY2(server.start(testHost()), qPrintable(server.errorText()));
        // The URL is read while the server listens. In the "refused" row the server closes
        // afterwards, so the upload aims at a port it has just given up.
        const QUrl base = server.url(QStringLiteral("/"));
        server.route(QStringLiteral("/api/apps"), {.behaviour = FakeHttpServer::Behaviour::hang});
        if (!listening) {
            server.close();
        }
        // The short deadline is what ends the "hang" row, where the server never replies. It must
        // come out as a timeout within about 300 ms.
        AppStoreService service({.baseUrl = base, .deadline = std::chrono::milliseconds(300)});
        try {
            runTask(service.uploadApp(AppStoreScreenState::buildLocalApps()[2]));
            QFAIL("the upload gave a result");
        } catch (const HttpError& error) {
            QCOMPARE(int(error.kind()), kind);
        }
    }

    void nothingNonFiniteIsSent()
    {
        FakeHttpServer server;
        QVERIFY2(server.start(testHost()), qPrintable(server.errorText()));
        // The route would accept the upload with 201, so the refusal has to come from the service
        // itself. JSON has no way to write the infinite wait time used below.
        server.route(QStringLiteral("/api/apps"), {.status = 201});
        AppStoreService service({.baseUrl = server.url(QStringLiteral("/"))});
        const Program source = AppStoreScreenState::buildLocalApps()[2];
        Program::Changes changes;
        changes.blocks = std::vector<Block>{
            Block(QStringLiteral("1"), BlockType::wait, Json{{"seconds", std::numeric_limits<double>::infinity()}})};
        const Program program = source.copyWith(changes);
        QVERIFY_THROWS_EXCEPTION(AppStoreServiceException, runTask(service.uploadApp(program)));
        // Gives a request sent by mistake the chance to reach the server. Without this, a count of
        // zero could just mean it had not arrived yet.
        settle();
        QCOMPARE(server.requests().size(), 0);
    }

    // The page as the operator types: the cards follow the field, and no match shows the empty line.
    void pageFollowsTheSearchField()
    {
        QmlTestHost host;
        QVERIFY(host.loadWindow(R"(
import QtQuick
import Quillmoor
Window { width: 1200; height: 800; visible: true; AppStoreScreen { anchors.fill: parent } }
)"));
        // Layouts are laid out (and the grid's cards made) only in a shown window.
        QVERIFY(host.show());
        QQuickItem* field = host.item(QStringLiteral("storeSearch"));
        QVERIFY(field);
        QVERIFY(!host.item(QStringLiteral("storeRemoteButton"))->isEnabled());
        // Polls, because the cards may appear only some event loop passes after the window is
        // shown.
        QTRY_COMPARE(host.items(QStringLiteral("storeCard_快速归位")).size(), 1);
        QVERIFY(!host.item(QStringLiteral("storeEmpty"))->isVisible());
        field->setProperty("text", QStringLiteral("line"));
        QTRY_VERIFY(host.item(QStringLiteral("storeEmpty"))->isVisible());
        QVERIFY(!host.item(QStringLiteral("storeGrid"))->isVisible());
        field->setProperty("text", QStringLiteral("夹爪"));
        QTRY_VERIFY(host.item(QStringLiteral("storeGrid"))->isVisible());
        QTRY_COMPARE(host.items(QStringLiteral("storeCard_抓取演示")).size(), 1);
        // Checked once, after the wait for the matching card has shown that the grid follows the
        // new query. This card was present at the start, so it must have been removed.
        QCOMPARE(host.items(QStringLiteral("storeCard_快速归位")).size(), 0);
    }

    void defaultTargetIsTheLocalStore()
    {
        QCOMPARE(AppStoreService::defaultBaseUrl(), QUrl(QStringLiteral("http://127.0.0.1:8080")));
    }
};

QUILLMOOR_TEST_MAIN(TestAppStore)
#include "test_app_store.moc"
