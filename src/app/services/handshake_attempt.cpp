/*
 * Turns the JSON texts of the control link into the outcome of one connect attempt. Each
 * recognised reply sets a result field, and a started selection or a failure then gives the
 * selection signal, which is emitted at most once. Malformed, unknown or incomplete replies change
 * nothing.
 */
#include "handshake_attempt.h"

void HandshakeAttempt::handle(const QString& text)
{
    auto json = json_read::parse(text);
    if (!json || !json->is_object()) {
        return;
    }
    auto type = json->find("type");
    if (type == json->end() || !type->is_string()) {
        return;
    }
    auto reasonOf = [&](const char* fallback) -> std::optional<QString> {
        auto reason = json->find("reason");
        if (reason == json->end()) {
            return QString::fromLatin1(fallback);
        }
        if (!reason->is_string()) {
            return std::nullopt;  // a non-text reason makes the whole reply void
        }
        return QString::fromStdString(reason->get<std::string>());
    };
    const std::string& kind = type->get_ref<const std::string&>();
    if (kind == "config_ack") {
        // Gives no signal: the attempt still needs the selection's own outcome.
        configAccepted = true;
    } else if (kind == "select_ack") {
        auto status = json->find("status");
        if (status == json->end() || !status->is_string()) {
            return;
        }
        const std::string& s = status->get_ref<const std::string&>();
        if (s == "started" || s == "already_started") {
            // The flag is set before the signal, because a directly connected slot runs inside the
            // emit and reads it.
            selectionAccepted = true;
            giveSelectionSignal();
        }
    } else if (kind == "error") {
        auto reason = reasonOf("config_error");
        if (!reason) {
            return;
        }
        failureReason = *reason;
        giveSelectionSignal();
    } else if (kind == "select_error") {
        auto reason = reasonOf("unknown_error");
        if (!reason) {
            return;
        }
        if (auto details = json->find("details"); details != json->end()) {
            // Details with no text form add nothing; reason "busy" with details "arm 2" becomes
            // "busy (arm 2)".
            const QString text = json_read::toAnyText(*details).value_or(QString());
            if (!text.isEmpty()) {
                *reason += QStringLiteral(" (") + text + QLatin1Char(')');
            }
        }
        failureReason = *reason;
        giveSelectionSignal();
    }
}
