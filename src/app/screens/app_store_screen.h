#pragma once

#include "models/program.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <vector>

class AppNavigator;

// The task store: three built-in block programs, a search over name, author and description,
// and the dialog that opens the chosen one in the block programming page. Fetches nothing.
class AppStoreScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppNavigator* navigator READ navigator WRITE setNavigator NOTIFY navigatorChanged)
    Q_PROPERTY(QString searchQuery READ searchQuery WRITE setSearchQuery NOTIFY searchQueryChanged)
    // [{index, name, author, description, blockCount}] of the programs that match.
    Q_PROPERTY(QVariantList cards READ cardsVariant NOTIFY searchQueryChanged)
public:
    explicit AppStoreScreenState(QObject* parent = nullptr);

    static std::vector<Program> buildLocalApps();
    // The programs, in order, whose name, author or description contains the trimmed query
    // (case-insensitive); all of them for a blank query. Ids are not searched.
    static std::vector<Program> filteredApps(const std::vector<Program>& apps, const QString& query);
    // Where "下载并使用" goes, in place of the store.
    static QUrl blockProgrammingPage();

    AppNavigator* navigator() const { return _navigator; }
    void setNavigator(AppNavigator* navigator);
    const QString& searchQuery() const { return _searchQuery; }
    void setSearchQuery(const QString& query);
    const std::vector<Program>& localApps() const { return _localApps; }
    QVariantList cardsVariant() const;

    // `index` into the built-in list (a card's "index").
    Q_INVOKABLE void openLocalTask(int index);
    QCoro::Task<void> onOpenLocalTask(int index);

signals:
    void navigatorChanged();
    void searchQueryChanged();

private:
    QPointer<AppNavigator> _navigator;
    std::vector<Program> _localApps;
    QString _searchQuery;
};
