// Every interface, type and code of the media framework in one include.
#pragma once

#include "orvik/platform/media/control.h"
#include "orvik/platform/media/events.h"
#include "orvik/platform/media/filter_interfaces.h"
#include "orvik/platform/media/ids.h"
#include "orvik/platform/media/media_types.h"
#include "orvik/platform/media/samples.h"
#include "orvik/platform/media/seeking.h"
#include "orvik/platform/media/status.h"
