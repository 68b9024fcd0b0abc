/*
 * Checks only the form of a text, as a host name or an IP address, without any lookup on the
 * network.
 */
#include "host_name.h"

#include <QHostAddress>
#include <QRegularExpression>

bool isHostName(const QString& text)
{
    // The lookahead measures the whole text, so a final dot counts towards the 253 characters.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("(?=.{1,253}\\z)[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?"
                       "(?:\\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*\\.?")));
    return pattern.match(text).hasMatch();
}

bool isAddressLiteral(const QString& text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // The percent sign allows an IPv6 zone name, here of letters, digits and dots.
        const bool plain = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '.' ||
                           u == ':' || u == '%';
        if (!plain) {
            return false;
        }
    }
    QHostAddress address;
    return address.setAddress(text);
}
