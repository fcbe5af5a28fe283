// Real time beside tick time. The fraction of a millisecond is carried in a
// remainder, so the conversion accumulates no rounding error.
#include "tonkit.h"

#include "vocabulary.h"

namespace tonkit {

// addticks after its inline step: a long delta, a remainder of a tick or
// more (left by a caller), or division 0.
void midireader::addticksslow(uint32_t delta, uint32_t& msec, uint32_t& remainder)
{
    msec = msec_;
    remainder = msecremainder_;
    if (delta == 0 || tickscale_ == 0)
        return;
    const uint32_t scale = static_cast<uint32_t>(tickscale_);
    const uint32_t tempo = static_cast<uint32_t>(msperbeat_);
    const uint32_t q = tempo / scale;  // whole milliseconds per tick
    const uint32_t r = tempo % scale;  // rest of a tick, in remainder units

    // The two rules of largepause (tonkit.h). The product is taken in 64
    // bits so that a huge tempo cannot wrap it below the limit.
    uint32_t judged = q;
    if (!firsttrack_ && fastesttempo_ >= 0 && static_cast<uint32_t>(fastesttempo_) < tempo)
        judged = static_cast<uint32_t>(fastesttempo_) / scale;
    if (static_cast<uint64_t>(judged) * (delta / 1000) >= 3600 || delta >= largedelta) {
        largepause(delta);
        stoptrack();
        msec = q * delta;
        remainder = 0;
        return;
    }
    if (r == 0) {
        msec += q * delta;
        return;
    }
    // Exactly msec + (remainder + delta * tempo) / scale; 64 bits hold it.
    const uint64_t total = static_cast<uint64_t>(remainder) + static_cast<uint64_t>(delta) * tempo;
    msec += static_cast<uint32_t>(total / scale);
    remainder = static_cast<uint32_t>(total % scale);
}

void midireader::notetempo()
{
    // The default tempo was in force before the first tempo event, unless
    // that event stands at tick 0; each sequence of a format-2 file starts
    // at the default again.
    const int32_t tempo = msperbeat_;
    if (fastesttempo_ < 0)
        fastesttempo_ = ticks_ == 0 && format_ != 2 ? tempo : detail::defaulttempo;
    if (tempo < fastesttempo_)
        fastesttempo_ = tempo;
}

uint32_t midireader::msectoticks(uint32_t msec, uint32_t remainder) const
{
    // A tempo of 0 makes every tick last no time: no target can be reached
    // by counting, so the current tick is the answer.
    if (msperbeat_ <= 0)
        return ticks_;
    const uint64_t scale = static_cast<uint32_t>(tickscale_);
    const bool forward = msec_ < msec || (msec_ == msec && msecremainder_ <= remainder);
    uint64_t whole, part;
    if (forward) {
        whole = msec - msec_;
        if (msecremainder_ <= remainder) {
            part = remainder - msecremainder_;
        } else {
            part = remainder + scale - msecremainder_;
            whole -= 1;
        }
    } else {
        whole = msec_ - msec;
        if (msecremainder_ >= remainder) {
            part = msecremainder_ - remainder;
        } else {
            part = msecremainder_ + scale - remainder;
            whole -= 1;
        }
    }
    // whole and scale are below 2^32 and part below 2^33, so this fits.
    const uint32_t count =
        static_cast<uint32_t>((whole * scale + part) / static_cast<uint32_t>(msperbeat_));
    return forward ? ticks_ + count : ticks_ - count;
}

// The remainder counts 1/tickscale_ ms, the scale addticks divides by (a
// negative division's scale is taken unsigned, as there).
uint64_t midireader::micros() const
{
    const uint64_t whole = static_cast<uint64_t>(msec_) * 1000;
    if (tickscale_ == 0)
        return whole;
    return whole + static_cast<uint64_t>(msecremainder_) * 1000 / static_cast<uint32_t>(tickscale_);
}

double midireader::seconds() const
{
    double ms = msec_;
    if (tickscale_ != 0)
        ms += static_cast<double>(msecremainder_) / static_cast<uint32_t>(tickscale_);
    return ms / 1000;
}

uint32_t midireader::tickstomicros(uint32_t ticks, uint32_t msperbeat) const
{
    TONKIT_ASSERT(unitsperbeat_ != 0);
    // Divide the larger operand first: range over precision.
    const uint32_t units = static_cast<uint32_t>(static_cast<int32_t>(unitsperbeat_));
    if (ticks > msperbeat)
        return msperbeat * (ticks / units);
    return ticks * (msperbeat / units);
}

uint32_t midireader::microstoticks(uint32_t micros, uint32_t msperbeat) const
{
    TONKIT_ASSERT(unitsperbeat_ != 0);
    TONKIT_ASSERT(msperbeat > 0);
    int32_t u = unitsperbeat_;
    uint32_t m = msperbeat;
    uint32_t a = micros;
    // Cancel common factors of two before multiplying.
    while ((m & 1) == 0) {
        if ((u & 1) == 0) {
            u /= 2;
        } else {
            if (a & 1)
                break;
            a /= 2;
        }
        m /= 2;
    }
    const uint32_t units = static_cast<uint32_t>(u);
    if (a >= 0x10000)
        return (a / m) * units;
    return (a * units) / m;
}

}  // namespace tonkit
