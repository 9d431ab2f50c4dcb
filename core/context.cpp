// SPDX-License-Identifier: Apache-2.0
#include "context.h"

namespace sorvex_impl {

LibraryContext& Context() noexcept {
    static LibraryContext instance;
    return instance;
}

} // namespace sorvex_impl
