#pragma once

#include <QQuickItem>
#include <QSet>
#include <QString>
#include <QStringList>

// Text items of a loaded view that would read their text as markup. Names from the network or
// a file reach many of them, so every text item must use Text.PlainText; `allowed` names
// (objectName) the few that show only fixed texts and need styled text.
//
// Walks the visual tree, popups declared inside it (open or not) and the tooltips of attached
// ToolTip properties that have a text (the style builds their text item).
class PlainTextCheck {
public:
    explicit PlainTextCheck(QSet<QString> allowed = {}) : _allowed(std::move(allowed)) {}

    QStringList offendersIn(QQuickItem* root)
    {
        _found.clear();
        _seen.clear();
        walk(root);
        return _found;
    }

private:
    void walk(QQuickItem* item)
    {
        if (!item || _seen.contains(item)) {
            return;
        }
        _seen.insert(item);
        check(item);
        for (QObject* child : item->children()) {
            walkOwned(child);
        }
        for (QQuickItem* child : item->childItems()) {
            walk(child);
        }
    }

    // Popups and attached tooltips are QObject children of the item that declares them.
    void walkOwned(QObject* object)
    {
        if (object->inherits("QQuickToolTipAttached")) {
            if (!object->property("text").toString().isEmpty()) {
                walkPopup(object->property("toolTip").value<QObject*>());
            }
        } else if (object->inherits("QQuickPopup")) {
            walkPopup(object);
        }
    }

    void walkPopup(QObject* popup)
    {
        if (!popup) {
            return;
        }
        auto* content = popup->property("contentItem").value<QQuickItem*>();
        // The popup's own item also holds the header, footer and background.
        walk(content && content->parentItem() ? content->parentItem() : content);
        for (const char* part : {"header", "footer"}) {
            walk(popup->property(part).value<QQuickItem*>());
        }
    }

    void check(QQuickItem* item)
    {
        // A field's placeholder is its fixed hint, written in the view itself; the style builds it.
        const bool textLike = (item->inherits("QQuickText") && !item->inherits("QQuickPlaceholderText")) ||
                              item->inherits("QQuickTextEdit");
        // Text.PlainText and TextEdit.PlainText are both Qt::PlainText.
        if (!textLike || item->property("textFormat").toInt() == Qt::PlainText ||
            _allowed.contains(item->objectName())) {
            return;
        }
        _found << describe(item);
    }

    static QString describe(QQuickItem* item)
    {
        QStringList path;
        for (QQuickItem* at = item; at && path.size() < 4; at = at->parentItem()) {
            const QString name = at->objectName();
            path.prepend(QString::fromLatin1(at->metaObject()->className()) +
                         (name.isEmpty() ? QString() : QLatin1Char('#') + name));
        }
        return path.join(QLatin1String(" > ")) + QLatin1String(" \"") + item->property("text").toString().left(40) +
               QLatin1Char('"');
    }

    QSet<QString> _allowed;
    QStringList _found;
    QSet<QQuickItem*> _seen;
};

// Fails the running test with the list of text items that would read markup.
#define VERIFY_ONLY_PLAIN_TEXT(root)                                                  \
    do {                                                                              \
        const QStringList richText_ = PlainTextCheck().offendersIn(root);             \
        QVERIFY2(richText_.isEmpty(), qPrintable(richText_.join(QLatin1Char('\n')))); \
    } while (false)
