#pragma once

#include <QString>
#include <QtGlobal>

// The arm's services, each on its fixed port.
namespace link_ports {
inline constexpr quint16 control = 8888;          // short-lived control links
inline constexpr quint16 armLink = 8889;          // the working link
inline constexpr quint16 firmwareDefault = 8890;  // firmware update, unless the arm announces another
inline constexpr quint16 calibration = 8891;
inline constexpr quint16 preview = 8892;
inline constexpr quint16 capture = 8894;
}  // namespace link_ports

// Where a link goes: the arm's address, the service's port and the arm's serial.
struct LinkAddress {
    QString ip;
    quint16 port = link_ports::control;
    QString serial;
};
