#include "tests/transport/quic_test_bed.h"
namespace tw::test {}
