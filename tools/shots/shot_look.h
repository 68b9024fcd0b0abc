#pragma once

#include "main/station_fonts.h"

#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQuickStyle>

void qml_register_types_Quillmoor();

// The station's look for a shot program: the Material style, the CJK text font, the icon font of
// the build's font folder, and the QML module. Call once, after the application exists.
inline void useShotLook()
{
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QGuiApplication::setFont(QFont(QStringLiteral("Noto Sans CJK SC")));
    loadIconFont();
    qml_register_types_Quillmoor();
}
