#include "pick_pages_stages.h"

// The print-bed pickup page has no stages yet.
void registerPrintBedStages() {}
