#pragma once

#include "communication/http_exchange.h"
#include "models/program.h"
#include "utils/user_facing_error.h"

#include <QCoroTask>
#include <QUrl>

#include <chrono>

// An upload the task store refused; the text is shown after "上传出错: ".
class AppStoreServiceException : public UserFacingError {
public:
    using UserFacingError::UserFacingError;
};

// Sends a block program to the task-store server on the operator's own computer. Keeps no state
// between calls; each call is one connection.
class AppStoreService {
public:
    struct Options {
        QUrl baseUrl = defaultBaseUrl();
        // The whole request, connecting included.
        std::chrono::milliseconds deadline{30000};
    };

    AppStoreService() : AppStoreService(Options{}) {}
    explicit AppStoreService(Options options) : _options(std::move(options)) {}

    // True for 200 and 201. Throws AppStoreServiceException for any other status or a program
    // holding a number JSON cannot carry, HttpError for a time-out or a connection failure.
    QCoro::Task<bool> uploadApp(Program program);

    static QUrl defaultBaseUrl() { return QUrl(QStringLiteral("http://127.0.0.1:8080")); }

private:
    Options _options;
    HttpExchange _http;
};
