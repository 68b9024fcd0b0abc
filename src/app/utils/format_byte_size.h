#pragma once

#include <QString>

// "1023 B", "1.00 KB", "10.0 KB", "1.43 MB"; a negative count gives "未知".
QString formatByteSize(qint64 bytes);
