// The start-up reference: a Qt Quick Controls Material window built like the station (compiled
// QML module, Material style, the same application font), showing one label and one button.
#include <QFont>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setStyleStrategy(QFont::PreferAntialias);
    QGuiApplication::setFont(font);
    QQmlApplicationEngine engine;
    engine.load(QUrl(QStringLiteral("qrc:/HelloWorld/hello_world/Main.qml")));
    if (engine.rootObjects().isEmpty()) {
        return 1;
    }
    return app.exec();
}
