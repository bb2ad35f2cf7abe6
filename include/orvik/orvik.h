// Everything a host compiles against to drive the component: identifiers, states, events, status
// codes, property ids, the host-side and player interfaces, and a ready property bag.
#pragma once

#include "orvik/host_interfaces.h"
#include "orvik/identifiers.h"
#include "orvik/media_bag.h"
#include "orvik/player_interfaces.h"
#include "orvik/player_types.h"
#include "orvik/properties.h"
