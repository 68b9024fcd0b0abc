#pragma once

#include <QAbstractSocket>
#include <QNetworkReply>
#include <QString>

// Short Chinese names of transport failures for the operator. Qt's own words for them are
// English and belong in the log only.
QString networkErrorText(QNetworkReply::NetworkError error);
QString socketErrorText(QAbstractSocket::SocketError error);
