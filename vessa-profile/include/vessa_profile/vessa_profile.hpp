// Everything public of the profile analysis library.
#pragma once

#include "vessa_profile/activity.hpp"
#include "vessa_profile/calibration.hpp"
#include "vessa_profile/compare.hpp"
#include "vessa_profile/grouping.hpp"
#include "vessa_profile/health.hpp"
#include "vessa_profile/partial_calibration.hpp"
#include "vessa_profile/phases.hpp"
#include "vessa_profile/query.hpp"
#include "vessa_profile/sample.hpp"
#include "vessa_profile/selection.hpp"
#include "vessa_profile/significance.hpp"
#include "vessa_profile/timeline.hpp"
