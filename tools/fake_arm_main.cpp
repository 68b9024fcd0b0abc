// fake-arm: the test fake as a program, so a person can try the station without an arm.
#include "support/fake_arm.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDebug>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Stand-in arm on a loopback address"));
    parser.addHelpOption();
    QCommandLineOption host(QStringLiteral("host"), QStringLiteral("Address to bind (loopback)."), QStringLiteral("ip"),
                            QStringLiteral("127.0.0.2"));
    QCommandLineOption serial(QStringLiteral("serial"), QStringLiteral("Arm serial."), QStringLiteral("serial"),
                              QStringLiteral("DEMO01"));
    QCommandLineOption rate(QStringLiteral("rate"), QStringLiteral("State frames per second."), QStringLiteral("hz"),
                            QStringLiteral("50"));
    parser.addOptions({host, serial, rate});
    parser.process(app);

    FakeArm::Options options;
    options.host = QHostAddress(parser.value(host));
    options.serial = parser.value(serial);
    if (options.host.isNull() || !options.host.isLoopback()) {
        qCritical() << "fake-arm binds loopback addresses only";
        return 2;
    }
    FakeArm arm(options);
    if (!arm.start()) {
        qCritical().noquote() << arm.errorString();
        return 1;
    }
    QObject::connect(&arm, &FakeArm::commandReceived, &app, [](const Json& command) {
        qInfo().noquote() << QStringLiteral("command:") << QString::fromStdString(command.dump());
    });
    arm.startStreaming(parser.value(rate).toDouble() > 0 ? parser.value(rate).toDouble() : 50.0);
    qInfo().noquote() << QStringLiteral("fake arm %1 on %2 (8888 control, 8889 link)")
                             .arg(options.serial, options.host.toString());
    return app.exec();
}
