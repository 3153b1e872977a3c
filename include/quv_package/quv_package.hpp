// The whole public interface of quv_package: package and profile records, their formats,
// validation, queries and log events.
#pragma once

#include "quv_package/capnp_options.hpp"
#include "quv_package/debug.hpp"
#include "quv_package/describe.hpp"
#include "quv_package/error.hpp"
#include "quv_package/fields.hpp"
#include "quv_package/file_buffer.hpp"
#include "quv_package/file_format.hpp"
#include "quv_package/format.hpp"
#include "quv_package/log.hpp"
#include "quv_package/package_sizes.hpp"
#include "quv_package/package_view.hpp"
#include "quv_package/profile_groups.hpp"
#include "quv_package/profile_records.hpp"
#include "quv_package/profile_report_reader.hpp"
#include "quv_package/profile_summary.hpp"
#include "quv_package/records.hpp"
#include "quv_package/stream_framing.hpp"
#include "quv_package/validator.hpp"
