/*
 * Turns Qt's network and socket error codes into short Chinese phrases for display. Both functions
 * are plain lookups without state, and their default branches ensure that any code, including ones
 * not listed, gives a non-empty text. The link code uses the socket variant for its close cause
 * and its connection failure message.
 */
#include "transport_error_text.h"

// Covers request and reply failures. Several codes share one phrase where the operator would see
// the same kind of problem, so the text cannot be mapped back to a code.
QString networkErrorText(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("连接被拒绝");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("连接被对方关闭");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("找不到主机");
    case QNetworkReply::TimeoutError:
        return QStringLiteral("连接超时");
    case QNetworkReply::OperationCanceledError:
        return QStringLiteral("请求已取消");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("安全连接握手失败");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
        return QStringLiteral("网络不可用");
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
        return QStringLiteral("重定向被拒绝");
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::UnknownProxyError:
        return QStringLiteral("代理服务器错误");
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::ProtocolFailure:
        return QStringLiteral("通信协议错误");
    // HTTP status errors such as ContentNotFoundError end here too, as does NoError, so call this
    // only after a failure.
    default:
        return QStringLiteral("网络错误");
    }
}

// Takes the socket enum, whose values differ from the reply enum above even where the names match;
// the two cannot be exchanged.
QString socketErrorText(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("连接被拒绝");
    // WsCommunicator::onDisconnected handles this code itself with a different wording, so from
    // the link this phrase appears only when sendRawText fails.
    case QAbstractSocket::RemoteHostClosedError:
        return QStringLiteral("连接被对方关闭");
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("找不到主机");
    case QAbstractSocket::SocketTimeoutError:
        return QStringLiteral("连接超时");
    case QAbstractSocket::NetworkError:
    case QAbstractSocket::TemporaryError:
        return QStringLiteral("网络不可用");
    case QAbstractSocket::AddressInUseError:
        return QStringLiteral("地址已被占用");
    case QAbstractSocket::SocketAddressNotAvailableError:
        return QStringLiteral("本机没有该地址");
    case QAbstractSocket::SocketAccessError:
        return QStringLiteral("没有权限");
    case QAbstractSocket::SslHandshakeFailedError:
        return QStringLiteral("安全连接握手失败");
    case QAbstractSocket::ProxyAuthenticationRequiredError:
    case QAbstractSocket::ProxyConnectionRefusedError:
    case QAbstractSocket::ProxyConnectionClosedError:
    case QAbstractSocket::ProxyConnectionTimeoutError:
    case QAbstractSocket::ProxyNotFoundError:
    case QAbstractSocket::ProxyProtocolError:
        return QStringLiteral("代理服务器错误");
    // UnknownSocketError also lands here. The link code tests for it beforehand, because there it
    // stands for no recorded error.
    default:
        return QStringLiteral("网络错误");
    }
}
