// mig/generatorProperty.hpp: the generator's property read in place, for a
// send path that asks for a few of its fields on every sample and would
// otherwise copy the whole record. The record changes only through
// MIGGenerator_setProperty; rtpsCorruptionDuration may change while the
// generator sends, so read that field with a relaxed load (or take a copy
// through MIGGenerator_getProperty).
#ifndef mig_generatorProperty_hpp
#define mig_generatorProperty_hpp
#include "mig/mig_generator.h"

namespace pavo::mig {

inline const MIGGeneratorProperty *generatorProperty(const MIGGenerator *generator) {
    return &generator->property;
}

} // namespace pavo::mig
#endif
