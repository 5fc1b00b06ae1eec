#pragma once

#include <tuple>

namespace virelune::dsp
{
/** The last result of a computation and the inputs it came from: a block whose inputs are the
    same as the previous block's takes the stored result instead of computing it again. The
    result is the same either way, only cheaper to get. */
template <typename Result, typename... Inputs>
class Memo
{
public:
    template <typename Compute>
    Result get (const Inputs&... inputs, Compute&& compute)
    {
        const auto key = std::make_tuple (inputs...);

        if (! valid || ! (key == lastInputs))
        {
            lastInputs = key;
            lastResult = compute();
            valid = true;
        }

        return lastResult;
    }

private:
    bool valid = false;
    std::tuple<Inputs...> lastInputs {};
    Result lastResult {};
};
} // namespace virelune::dsp
