/*
 * Uploads a program as JSON with a single POST and reduces the outcome to true or an exception.
 * Serialising comes first, so a program that cannot be written never opens a connection.
 */
#include "app_store_service.h"

#include "utils/json_write.h"

QCoro::Task<bool> AppStoreService::uploadApp(Program program)
{
    HttpRequest request;
    request.method = "POST";
    // The leading slash replaces any path in baseUrl rather than extending it.
    request.url = _options.baseUrl.resolved(QUrl(QStringLiteral("/api/apps")));
    request.headers = {{"Content-Type", "application/json"}};
    try {
        request.body = program.serialize();
    } catch (const JsonWriteError&) {
        // Nothing non-finite leaves the station: the server would store a file no reader takes.
        throw AppStoreServiceException(QStringLiteral("程序含有无效数值，无法上传"));
    }
    HttpLimits limits;
    limits.deadline = _options.deadline;
    int status = 0;
    try {
        const HttpResponse response = co_await _http.send(std::move(request), limits);
        status = response.status;
    } catch (const HttpError& error) {
        // A status carried by an error joins the check below, so 500 reads "上传失败: HTTP 500"
        // however it arrived. Errors without a status go to the caller unchanged.
        if (error.kind() != HttpErrorKind::httpStatus) {
            throw;
        }
        status = error.statusCode();
    }
    if (status != 200 && status != 201) {
        throw AppStoreServiceException(QStringLiteral("上传失败: HTTP ") + QString::number(status));
    }
    co_return true;
}
