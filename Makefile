# make run: install what is missing, build in release mode, start Quillmarsh.
# make test: install the test tools too, build with sanitizers, run every test, and beside them
# a short run of each fuzz target, the VM test, the package check and the install check.
# make fuzz: run each fuzz target for FUZZ_SECONDES seconds (a few minutes in all).
# make vm-test: the uinput keyboard in a small QEMU virtual machine (Debian's kernel, downloaded
# once into build/test/vm/cache); part of make test.
# make tsan: the concurrency tests under ThreadSanitizer (about 3 minutes; not part of make test).
.PHONY: run test build build-test build-fuzz fuzz build-tsan tsan bench screenshots clean vm-test
.PHONY: install uninstall deb paquet-test installation-test

JOBS ?= $(shell nproc 2>/dev/null || sysctl -n hw.ncpu)
CLANGXX ?= clang++-14
FUZZ_SECONDES ?= 60
# The virtual machine's time limit: it boots and passes in about 15 s under TCG.
VM_SECONDES ?= 60
# Suites of the server, state, timers, Home Assistant refresher, pairing, press and start-up
# tests: those that run more than one thread.
TSAN_TESTS ?= ^(Admission|Lecteurs|Routes|LireCorps|Transport|Ecoute|Programme|Reseaux|Attaques|Vue|Minuteurs|CycleMinuteur|Veilleur|Cles|Client|RendreEtat|MaisonHttp|Appairages|Code|Tablette|Redemarrage|Reglages|ReglagesMaison|ReglagesProgramme|LangueFils|Actions|Appuyer|Demarrage|PlagePorts|BoutEnBout)\.

# The tests' desktop is Xvfb: keys must not reach the Wayland session that make runs in.
test tsan: export WAYLAND_DISPLAY :=
test tsan: export XDG_SESSION_TYPE :=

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

# The fuzz run, the VM test and the package build and check start first, each into its own
# log under build/controles, and run beside the test build and CTest (they share nothing with
# them); their results are printed once CTest is done, then CTest's summary again, so that it
# closes the output.
test:
	bash scripts/installer.sh test
	bash scripts/installer_node.sh
	bash scripts/installer.sh paquet
	@mkdir -p build/controles build/test; \
	( $(MAKE) --no-print-directory build-fuzz && bash fuzz/lancer.sh build/fuzz 5 ) \
	  >build/controles/fuzz.log 2>&1 & fuzz=$$!; \
	bash tests/vm/lancer.sh build/test $(VM_SECONDES) >build/controles/vm.log 2>&1 & vm=$$!; \
	$(MAKE) --no-print-directory paquet-test >build/controles/paquet.log 2>&1 & paquet=$$!; \
	bash scripts/installation_test.sh >build/controles/installation.log 2>&1 & installation=$$!; \
	cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQM_TESTS=ON -DQM_SANITIZERS=ON \
	  && cmake --build build/test -j $(JOBS); construit=$$?; \
	if [ $$construit -eq 0 ]; then \
	  ( cd build/test && xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
	    ctest --output-on-failure -j $(JOBS) --timeout 900; echo $$? >../controles/ctest.statut ) 2>&1 \
	    | tee build/controles/ctest.log; tests=$$(cat build/controles/ctest.statut); \
	else tests=1; fi; \
	echecs=0; \
	for c in fuzz:$$fuzz vm:$$vm paquet:$$paquet installation:$$installation; do \
	  if wait "$${c#*:}"; then echo "$${c%:*}: passed (build/controles/$${c%:*}.log)"; \
	    [ "$${c%:*}" = fuzz ] && grep -E ' runs, clean$$' build/controles/fuzz.log; \
	  else echecs=1; echo "$${c%:*}: FAILED; the end of build/controles/$${c%:*}.log:"; \
	    tail -n 60 "build/controles/$${c%:*}.log"; fi; \
	done; \
	[ $$construit -eq 0 ] && sed -n '/tests passed, /,$$p' build/controles/ctest.log; \
	[ $$construit -eq 0 ] && [ $$tests -eq 0 ] && [ $$echecs -eq 0 ]

vm-test:
	bash scripts/installer.sh test
	bash tests/vm/lancer.sh build/test $(VM_SECONDES)

# The fuzz targets are built by clang (libFuzzer) in a tree of their own.
build-fuzz:
	bash scripts/installer.sh test
	cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=$(CLANGXX) -DQM_FUZZ=ON
	cmake --build build/fuzz -j $(JOBS) --target qm_fuzz

fuzz: build-fuzz
	bash fuzz/lancer.sh build/fuzz $(FUZZ_SECONDES)

build-tsan:
	bash scripts/installer.sh test
	bash scripts/installer_node.sh
	cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQM_TESTS=ON -DQM_TSAN=ON
	cmake --build build/tsan -j $(JOBS)

# halt_on_error: a race in a started copy of the program stops it, so the test that drives it fails.
tsan: build-tsan
	cd build/tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
	  ctest --output-on-failure -j $(JOBS) --timeout 900 -R '$(TSAN_TESTS)'

bench:
	bash scripts/installer.sh test
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQM_TESTS=ON -DQM_BENCH=ON
	cmake --build build/bench -j $(JOBS)
	for b in build/bench/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

# Pictures of the tablet page at tablet and phone sizes and of the settings page, to look at.
screenshots:
	bash scripts/installer.sh test
	bash scripts/installer_node.sh
	cmake -S . -B build/captures -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build build/captures -j $(JOBS) --target quillmarsh
	QM_BINAIRE=build/captures/quillmarsh node tests/web/captures.mjs build/captures/png

# make install: the program, its menu entry, icons and man page under PREFIX (DESTDIR honoured).
# Before the real install, a trial one into a scratch folder lists the files: the folders and the
# two caches that do not exist yet are written down, so that make uninstall removes what this
# install made and nothing else.
PREFIX ?= /usr/local
INSTALLATION ?= build/installation
install:
	bash scripts/installer.sh build
	cmake -S . -B $(INSTALLATION) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build $(INSTALLATION) -j $(JOBS)
	@if [ -n "$(DESTDIR)" ] || [ "$$(id -u)" -eq 0 ] || [ -w "$(PREFIX)" ]; then sudo=""; else sudo=sudo; fi; \
	essai="$$(mktemp -d)"; \
	DESTDIR="$$essai" cmake --install $(INSTALLATION) >/dev/null || { rm -rf "$$essai"; exit 1; }; \
	rm -rf "$$essai"; \
	m=$(INSTALLATION)/install_manifest.txt; l=$(INSTALLATION)/install_faits.txt; \
	{ [ ! -f "$$l" ] || cat "$$l"; \
	  while IFS= read -r f || [ -n "$$f" ]; do \
	    d="$${f%/*}"; while [ -n "$$d" ] && [ ! -e "$(DESTDIR)$$d" ]; do echo "$$d"; d="$${d%/*}"; done; \
	  done <"$$m"; \
	  if [ -z "$(DESTDIR)" ]; then \
	    for c in "$$(sed -n 's,\(/icons/hicolor\)/.*,\1,p;T;q' "$$m")/icon-theme.cache" \
	             "$$(sed -n 's,\(/applications\)/[^/]*\.desktop$$,\1,p;T;q' "$$m")/mimeinfo.cache"; do \
	      [ -e "$$c" ] || echo "$$c"; \
	    done; \
	  fi; } | LC_ALL=C sort -u >"$$l.nouveau" && mv "$$l.nouveau" "$$l"; \
	DESTDIR="$(DESTDIR)" $$sudo cmake --install $(INSTALLATION) || exit 1; \
	if [ -z "$(DESTDIR)" ]; then \
	  echo; \
	  echo "The keyboard needs /dev/uinput for the seat's user; until the next start, run:"; \
	  echo "  sudo modprobe uinput"; \
	  echo "  sudo udevadm control --reload-rules"; \
	  echo "  sudo udevadm trigger --action=add --subsystem-match=misc --sysname-match=uinput"; \
	  echo "  sudo udevadm settle"; \
	fi

# Removes what make install put in place, as its manifest lists, under the same DESTDIR; then
# the folders and caches that install made, and the menu and icon caches it did not make are
# brought up to date.
uninstall:
	@if [ -n "$(DESTDIR)" ] || [ "$$(id -u)" -eq 0 ] || [ -w "$(PREFIX)" ]; then sudo=""; else sudo=sudo; fi; \
	m=$(INSTALLATION)/install_manifest.txt; l=$(INSTALLATION)/install_faits.txt; \
	[ -f "$$m" ] || { echo "make uninstall: $$m is missing: nothing was installed from $(INSTALLATION)" >&2; exit 1; }; \
	icones="$$(sed -n 's,\(/icons/hicolor\)/.*,\1,p;T;q' "$$m")"; \
	menus="$$(sed -n 's,\(/applications\)/[^/]*\.desktop$$,\1,p;T;q' "$$m")"; \
	awk -v d="$(DESTDIR)" '{ print d $$0 }' "$$m" | $$sudo xargs -r -d '\n' rm -f --; \
	if [ -f "$$l" ]; then \
	  LC_ALL=C sort -r "$$l" | while IFS= read -r p; do \
	    if [ -d "$(DESTDIR)$$p" ]; then $$sudo rmdir -- "$(DESTDIR)$$p" 2>/dev/null || true; \
	    else $$sudo rm -f -- "$(DESTDIR)$$p"; fi; \
	  done; \
	  rm -f "$$l"; \
	fi; \
	if [ -z "$(DESTDIR)" ]; then \
	  [ ! -e "$$icones/icon-theme.cache" ] || $$sudo gtk-update-icon-cache -qtf "$$icones" 2>/dev/null || true; \
	  [ ! -e "$$menus/mimeinfo.cache" ] || $$sudo update-desktop-database -q "$$menus" 2>/dev/null || true; \
	fi

# make deb: the Debian package, built in a copy of the source, into build/deb.
deb:
	bash scripts/installer.sh paquet
	JOBS=$(JOBS) bash scripts/paquet.sh build/deb

# The package built and checked: lintian on the binary and the source package, its contents,
# the menu entry, the AppStream metainfo, the man page, postinst.
paquet-test: deb
	JOBS=$(JOBS) bash scripts/paquet_test.sh build/deb

# make install then make uninstall, into a DESTDIR and into a private /usr/local: nothing left.
installation-test:
	bash scripts/installer.sh build
	JOBS=$(JOBS) bash scripts/installation_test.sh

clean:
	rm -rf build
