#pragma once

#include "services/notice_kind.h"

#include <QtQml/qqmlregistration.h>

// Notice kinds for QML, as Notice.success and so on.
namespace NoticeKindForeign {
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(notice)
QML_NAMED_ELEMENT(Notice)
}  // namespace NoticeKindForeign
