/*
 * Maps each plug-in runtime status to a fixed Chinese label through one switch, with no state of
 * its own.
 */
#include "workstation_plugin_state.h"

QString workstationPluginStatusLabel(WorkstationPluginRuntimeStatus status)
{
    switch (status) {
    case WorkstationPluginRuntimeStatus::notInstalled:
        return QStringLiteral("未安装");
    case WorkstationPluginRuntimeStatus::installed:
        return QStringLiteral("已安装");
    case WorkstationPluginRuntimeStatus::installing:
        return QStringLiteral("安装中");
    case WorkstationPluginRuntimeStatus::running:
        return QStringLiteral("运行中");
    case WorkstationPluginRuntimeStatus::starting:
        return QStringLiteral("启动中");
    case WorkstationPluginRuntimeStatus::stopping:
        return QStringLiteral("停止中");
    case WorkstationPluginRuntimeStatus::uninstalling:
        return QStringLiteral("卸载中");
    case WorkstationPluginRuntimeStatus::updateAvailable:
        return QStringLiteral("可更新");
    case WorkstationPluginRuntimeStatus::incompatible:
        return QStringLiteral("版本不兼容");
    case WorkstationPluginRuntimeStatus::error:
        return QStringLiteral("异常");
    }
    // Reached only by a value outside the enumerators, which yields a null QString. As the switch
    // has no default label, compilers that check enum switches can report a newly added status
    // without a text.
    return {};
}
