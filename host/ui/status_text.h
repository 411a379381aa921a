// The menu's and the setup alert's wording of the product status.
#pragma once

#include <QString>

#include "host/kit/product/host_product_status.h"

namespace tw::ui {

[[nodiscard]] QString statusText(const host::HostProductStatus& status);

}  // namespace tw::ui
