// What the two-sample plugin's reader listeners do with one alive sample:
// a bootstrap sample bootstraps its participant, a configuration sample
// configures a participant bootstrapped before.
#ifndef disc_simpleDiscoveryPlugin_SimpleParticipantDiscoveryPlugin2I_h
#define disc_simpleDiscoveryPlugin_SimpleParticipantDiscoveryPlugin2I_h
#include "disc/disc_builtinParticipant.h"
#include "disc/disc_simpleParticipantDiscovery.h"
#include "pres/pres_sampleInfo.h"

namespace pavo::disc::sdp {

void bootstrapSampleReceived(DISCSimpleParticipantDiscoveryPlugin2 *me,
                             DISCBuiltinTopicParticipantData *sample, const MIGRtpsGuid &prefix,
                             const PRESSampleInfo &info, REDAWorker *worker);
void configSampleReceived(DISCSimpleParticipantDiscoveryPlugin2 *me,
                          const DISCBuiltinTopicParticipantData &sample, const MIGRtpsGuid &prefix,
                          const PRESSampleInfo &info, bool secureReader, REDAWorker *worker);

} // namespace pavo::disc::sdp

#endif
