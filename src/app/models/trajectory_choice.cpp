/*
 * Resolves a block's parameters to a position in the saved list, falling through to an exact name
 * match when the index gives no entry.
 */
#include "models/trajectory_choice.h"

std::optional<qsizetype> chooseSavedTrajectory(const Json& params, const QList<SavedTrajectory>& saved)
{
    const Json* index = json_read::find(params, "trajectoryIndex");
    if (index && index->is_number_integer()) {
        // The sign is tested before the value is read as unsigned, where -1 would become huge.
        // With 3 entries, 2 is accepted and 3 is not.
        const bool negative = !index->is_number_unsigned() && index->get<qint64>() < 0;
        if (!negative && index->get<quint64>() < quint64(saved.size())) {
            return qsizetype(index->get<quint64>());
        }
    }
    const Json* name = json_read::find(params, "trajectoryName");
    if (name && name->is_string() && !name->get<std::string>().empty()) {
        const QString wanted = QString::fromStdString(name->get<std::string>());
        for (qsizetype i = 0; i < saved.size(); ++i) {
            if (saved[i].name == wanted) {
                return i;
            }
        }
    }
    return std::nullopt;
}
