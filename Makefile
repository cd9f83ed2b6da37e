# make run: install what is missing, build in release mode, start Quillmarsh.
# make test: install the test tools too, build with sanitizers, run every test.
.PHONY: run test build build-test bench screenshots clean

JOBS ?= $(shell nproc)

build:
	bash scripts/installer.sh build
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build build/release -j $(JOBS) --target quillmarsh

run: build
	./build/release/quillmarsh

build-test:
	bash scripts/installer.sh test
	bash scripts/installer_node.sh
	cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQM_TESTS=ON -DQM_SANITIZERS=ON
	cmake --build build/test -j $(JOBS)

test: build-test
	cd build/test && xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
	  ctest --output-on-failure -j $(JOBS) --timeout 900

bench:
	bash scripts/installer.sh test
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQM_TESTS=ON
	cmake --build build/bench -j $(JOBS)
	for b in build/bench/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

# Pictures of the tablet page at tablet and phone sizes and of the settings page, to look at.
screenshots:
	bash scripts/installer.sh test
	bash scripts/installer_node.sh
	cmake -S . -B build/captures -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build build/captures -j $(JOBS) --target quillmarsh
	QM_BINAIRE=build/captures/quillmarsh node tests/web/captures.mjs build/captures/png

clean:
	rm -rf build
