#include "service_fixture.hpp"
