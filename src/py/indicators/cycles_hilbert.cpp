// Streaming classes and batch functions over the streaming library's
// Hilbert-transform measures and its MESA adaptive average: EhlersWma4,
// Phasor, SineWave, HomodyneDiscriminator, InstantaneousTrendline and Mama.
#include "core/indicators/hilbert_transform.hpp"
#include "core/indicators/mama.hpp"
#include "py/binding/binding.hpp"
#include "py/indicators/records.hpp"

namespace norvalis_py::indicators {
namespace {

using namespace binding;
namespace ci = norvalis::indicators;

using None = Params<>;
using Input = Bars<"input">;
using Series = Params<F64Seq<"series">>;
using MamaLimits = Params<F64<"fastlimit">, F64<"slowlimit">>;

// clang-format off
const Entry kCyclesHilbert[] = {
    entry<Stream<"EhlersWma4", ci::hilbert_transform::EhlersWma4, None, Input>>(),
    entry<Batch<"ehlerswma4", ci::hilbert_transform::EhlersWma4, Series>>(),
    entry<Stream<"Phasor", ci::phasor::Phasor, None, Input, PhasorResult>>(),
    entry<Batch<"phasor", ci::phasor::Phasor, Series, PhasorResult>>(),
    // (sine, lead sine) in the phasor's record.
    entry<Stream<"SineWave", ci::sine_wave::SineWave, None, Input, PhasorResult>>(),
    entry<Batch<"sinewave", ci::sine_wave::SineWave, Series, PhasorResult>>(),
    entry<Stream<"HomodyneDiscriminator", ci::homodyne_discriminator::HomodyneDiscriminator, None, Input>>(),
    entry<Batch<"homodynediscriminator", ci::homodyne_discriminator::HomodyneDiscriminator, Series>>(),
    entry<Stream<"InstantaneousTrendline", ci::instantaneous_trendline::InstantaneousTrendline, None, Input>>(),
    entry<Batch<"instantaneoustrendline", ci::instantaneous_trendline::InstantaneousTrendline, Series>>(),
    entry<Stream<"Mama", ci::mama::MAMA, MamaLimits, Input, MamaResult>>(),
    entry<Batch<"mama", ci::mama::MAMA, Params<F64<"fastlimit">, F64<"slowlimit">, F64Seq<"series">>, MamaResult>>(),
};
// clang-format on
const Family kCyclesHilbertFamily(kCyclesHilbert);

}  // namespace
}  // namespace norvalis_py::indicators
