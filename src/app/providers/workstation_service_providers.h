#pragma once

#include "providers/core/provider_scope.h"
#include "services/assembly_service.h"
#include "services/point_cloud_grasp_service.h"
#include "services/print_bed_pickup_service.h"

#include <memory>

// Holds one workstation-service client for the life of the scope; the scope's end closes its
// HTTP client (a caller still holding the client then gets the client's "cancelled" error).
template <class Service>
class WorkstationServiceCell : public Cell<std::shared_ptr<Service>> {
public:
    explicit WorkstationServiceCell(QString id) : Cell<std::shared_ptr<Service>>(std::move(id), std::make_shared<Service>()) {}
    ~WorkstationServiceCell() override { this->_value->dispose(); }

    static std::unique_ptr<WorkstationServiceCell> create(Ref&, const QString& id)
    {
        return std::make_unique<WorkstationServiceCell>(id);
    }
};

inline const auto pointCloudGraspServiceProvider = ProviderDef<WorkstationServiceCell<PointCloudGraspService>>{
    QStringLiteral("pointCloudGraspServiceProvider"), &WorkstationServiceCell<PointCloudGraspService>::create};

inline const auto assemblyServiceProvider = ProviderDef<WorkstationServiceCell<AssemblyService>>{
    QStringLiteral("assemblyServiceProvider"), &WorkstationServiceCell<AssemblyService>::create};

inline const auto printBedPickupServiceProvider = ProviderDef<WorkstationServiceCell<PrintBedPickupService>>{
    QStringLiteral("printBedPickupServiceProvider"), &WorkstationServiceCell<PrintBedPickupService>::create};
