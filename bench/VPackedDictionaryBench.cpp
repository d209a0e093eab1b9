// Attributes set on, read from and removed from one bag against std::unordered_map<std::string, int> with the
// same short keys, at 1,000 to 1,000,000 names: both grow from empty, look every name up once per insert
// (the bag's setters do), once per read and once per removal; element names are removed the same way.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "containers/StPackedDictionaryKey.h"
#include "containers/VValueBag.h"

namespace {

using velk::int64;
using velk::StPackedDictionaryKey;
using velk::VValueBag;

const std::vector<std::string>& GetNames(int64_t count)
{
	static std::map<int64_t, std::vector<std::string>> cache;
	std::vector<std::string>& names = cache[count];
	if (names.empty())
	{
		for (int64_t i = 0; i < count; ++i)
			names.push_back("attr" + std::to_string(i));
	}
	return names;
}

VValueBag* MakeBag(const std::vector<std::string>& names)
{
	VValueBag* bag = new VValueBag();
	for (size_t i = 0; i < names.size(); ++i)
		bag->SetLong8(StPackedDictionaryKey(names[i].c_str()), int64(i));
	return bag;
}

void BM_BagSetAttributes(benchmark::State& state)
{
	const std::vector<std::string>& names = GetNames(state.range(0));
	for (auto _ : state)
	{
		VValueBag* bag = MakeBag(names);
		benchmark::DoNotOptimize(bag->GetAttributesCount());
		bag->Release();
	}
	state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_MapInsert(benchmark::State& state)
{
	const std::vector<std::string>& names = GetNames(state.range(0));
	for (auto _ : state)
	{
		std::unordered_map<std::string, int> map;
		for (size_t i = 0; i < names.size(); ++i)
			map[names[i]] = int(i);
		benchmark::DoNotOptimize(map.size());
	}
	state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_BagGetAttributes(benchmark::State& state)
{
	const std::vector<std::string>& names = GetNames(state.range(0));
	VValueBag* bag = MakeBag(names);
	for (auto _ : state)
	{
		int64 sum = 0;
		for (const std::string& name : names)
		{
			int64 value = 0;
			bag->GetLong8(StPackedDictionaryKey(name.c_str()), value);
			sum += value;
		}
		benchmark::DoNotOptimize(sum);
	}
	bag->Release();
	state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_MapFind(benchmark::State& state)
{
	const std::vector<std::string>& names = GetNames(state.range(0));
	std::unordered_map<std::string, int> map;
	for (size_t i = 0; i < names.size(); ++i)
		map[names[i]] = int(i);
	for (auto _ : state)
	{
		int64 sum = 0;
		for (const std::string& name : names)
			sum += map.find(name)->second;
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Names the bag does not hold, looked up in a bag of the given size: flat whatever the size, the sizes just
// below where the stored layout's index fills up included.
void BM_BagLookUpAbsent(benchmark::State& state)
{
	VValueBag* bag = MakeBag(GetNames(state.range(0)));
	std::vector<std::string> absent;
	for (int i = 0; i < 1000; ++i)
		absent.push_back("absent" + std::to_string(i));
	for (auto _ : state)
	{
		int64 found = 0;
		for (const std::string& name : absent)
		{
			int64 value = 0;
			found += bag->GetLong8(StPackedDictionaryKey(name.c_str()), value) ? 1 : 0;
		}
		benchmark::DoNotOptimize(found);
	}
	bag->Release();
	state.SetItemsProcessed(state.iterations() * 1000);
}

// Every attribute removed in the order it was set; the filling is not timed.
void BM_BagRemoveAttributes(benchmark::State& state)
{
	const std::vector<std::string>& names = GetNames(state.range(0));
	for (auto _ : state)
	{
		state.PauseTiming();
		VValueBag* bag = MakeBag(names);
		state.ResumeTiming();
		for (const std::string& name : names)
			bag->RemoveAttribute(StPackedDictionaryKey(name.c_str()));
		benchmark::DoNotOptimize(bag->GetAttributesCount());
		state.PauseTiming();
		bag->Release();
		state.ResumeTiming();
	}
	state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_MapErase(benchmark::State& state)
{
	const std::vector<std::string>& names = GetNames(state.range(0));
	for (auto _ : state)
	{
		state.PauseTiming();
		auto* map = new std::unordered_map<std::string, int>();
		for (size_t i = 0; i < names.size(); ++i)
			(*map)[names[i]] = int(i);
		state.ResumeTiming();
		for (const std::string& name : names)
			map->erase(name);
		benchmark::DoNotOptimize(map->size());
		state.PauseTiming();
		delete map;
		state.ResumeTiming();
	}
	state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Every element name removed in the order it was added (each holding one empty bag); the filling is not
// timed.
void BM_BagRemoveElements(benchmark::State& state)
{
	const std::vector<std::string>& names = GetNames(state.range(0));
	for (auto _ : state)
	{
		state.PauseTiming();
		VValueBag* bag = new VValueBag();
		for (const std::string& name : names)
		{
			VValueBag* child = new VValueBag();
			bag->AddElement(StPackedDictionaryKey(name.c_str()), child);
			child->Release();
		}
		state.ResumeTiming();
		for (const std::string& name : names)
			bag->RemoveElements(StPackedDictionaryKey(name.c_str()));
		benchmark::DoNotOptimize(bag->GetElementNamesCount());
		state.PauseTiming();
		bag->Release();
		state.ResumeTiming();
	}
	state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_BagSetAttributes)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapInsert)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BagRemoveAttributes)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapErase)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BagLookUpAbsent)->Arg(100000)->Arg(103680)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BagRemoveElements)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BagGetAttributes)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MapFind)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
