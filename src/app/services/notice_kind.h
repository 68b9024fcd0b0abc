#pragma once

#include <QObject>

// What kind of news a short notice carries. Services say only this; the UI picks the colour.
namespace notice {
Q_NAMESPACE
// QML receives the number; Theme.noticeColors is indexed by it, so keep the order.
enum class Kind { plain, info, success, warning, error };
Q_ENUM_NS(Kind)
}  // namespace notice

using NoticeKind = notice::Kind;
