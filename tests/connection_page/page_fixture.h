/*
 * Builds a discovery page on fake network and Bluetooth back ends, and records what it emits, so a
 * test can drive input and compare results. The constructor registers the fakes, points the
 * settings at the temporary folder, hooks the navigator and then builds the page. From then on
 * notices and opened dialogs are appended to paired lists in arrival order, while card() reads a
 * row through the model's roles. armService() makes the records that a test feeds to the fake
 * browser.
 */
#pragma once

#include "navigation/app_navigator.h"
#include "platform/host_service_registry.h"
#include "providers/settings_dir_provider.h"
#include "screens/discovery_screen.h"
#include "support/fake_ble_central.h"
#include "support/fake_mdns_browser.h"

#include <QMetaProperty>
#include <QTemporaryDir>

using namespace std::chrono_literals;

// A connection page on fakes: mDNS browser, BLE central, settings in a temporary folder.
// Dialogs opened through the navigator are answered by `answer` (by their file name).
struct PageFixture {
    // Order matters: members are destroyed in reverse, so the page goes before the navigator, the
    // scope and the fakes it was built on.
    QTemporaryDir dir;
    FakeMdnsBrowserFactory mdns;
    FakeBleCentral ble;
    HostServiceRegistry platform;
    ProviderScope scope{&platform};
    AppNavigator navigator;
    std::unique_ptr<DiscoveryScreenState> page;
    QStringList notices;
    QList<NoticeKind> noticeKinds;
    QStringList dialogs;
    QList<QVariantMap> dialogProperties;
    // Runs inside dialogOpened, after the dialog has been recorded. While it is empty, a dialog is
    // recorded but gets no answer.
    std::function<void(DialogHandle*, const QString& file)> answer;

    explicit PageFixture(DiscoveryScreenTimings timings = fastTimings())
    {
        // Registered before makePage(), so a page that looks the fakes up while being built finds
        // them.
        platform.mdnsBrowserFactory = &mdns;
        platform.bleCentral = &ble;
        scope.set(settingsDirProvider, dir.path());
        QObject::connect(&navigator, &AppNavigator::dialogOpened, &navigator, [this](DialogHandle* handle) {
            const QString file = handle->source().fileName();
            dialogs << file;
            dialogProperties << handle->properties();
            if (answer) {
                answer(handle, file);
            }
        });
        makePage(timings);
    }

    void makePage(DiscoveryScreenTimings timings = fastTimings())
    {
        // On a repeated call the new page is built before the old one is destroyed. The recorded
        // lists are kept, not cleared.
        page = std::make_unique<DiscoveryScreenState>(scope, timings);
        page->setNavigator(&navigator);
        QObject::connect(page.get(), &DiscoveryScreenState::notice, page.get(),
                         [this](const QString& text, NoticeKind kind, int) {
                             notices << text;
                             noticeKinds << kind;
                         });
    }

    static DiscoveryScreenTimings fastTimings()
    {
        DiscoveryScreenTimings t;
        // Long enough to stay open through a short test; a test about the end of the search passes
        // its own value.
        t.discovery.searchWindow = 10s;
        t.ble.scan = 200ms;
        t.ble.wifiScanWait = 10ms;
        t.ble.statusWait = 300ms;
        t.ble.connect = t.ble.discover = t.ble.write = t.ble.read = t.ble.notify = 300ms;
        t.ble.hint = 200ms;
        return t;
    }

    // Ask again after a browse restarts: the page may then be using a newer browser than a pointer
    // kept from before.
    FakeMdnsBrowser* browser() const { return mdns.last(); }

    // A card as the view reads it: role name to value, an arm entry as its properties.
    QVariantMap card(int row) const
    {
        const DiscoveryCardModel* model = page->cards();
        QVariantMap out;
        const auto roles = model->roleNames();
        for (auto it = roles.begin(); it != roles.end(); ++it) {
            QVariant value = model->data(model->index(row), it.key());
            // These entries are gadgets, so their properties are copied by name through the meta
            // object, which lets a test write value("name").
            if (it.value() == "serials") {
                QVariantList entries;
                for (const QVariant& entry : value.toList()) {
                    QVariantMap fields;
                    const QMetaObject& meta = DiscoveryArmEntry::staticMetaObject;
                    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
                        fields.insert(meta.property(i).name(), meta.property(i).readOnGadget(entry.constData()));
                    }
                    entries << fields;
                }
                value = entries;
            }
            out.insert(QString::fromLatin1(it.value()), value);
        }
        return out;
    }
    QString key(int row) const { return page->cards()->rows().at(row).key; }
    QStringList kinds() const
    {
        QStringList out;
        for (int row = 0; row < page->cards()->rowCount(); ++row) {
            out << card(row).value(QStringLiteral("kind")).toString();
        }
        return out;
    }
};

inline ServiceRecord armService(QString name, QString ip, QString serials, QMap<QString, QString> extra = {})
{
    ServiceRecord r;
    r.name = std::move(name);
    r.type = discovery::kServiceType;
    r.host = ip.split(QLatin1Char(',')).constFirst();
    r.txt = {{QStringLiteral("ip"), ip}, {QStringLiteral("available_sns"), std::move(serials)}};
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        r.txt.insert(it.key(), it.value());
    }
    return r;
}
