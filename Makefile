# Tessary: `make run` builds and opens the app, `make test` runs every test.
.PHONY: all setup web host run test bench clean

all: host

setup:
	@bash scripts/setup.sh

web: setup
	npm run build

host: web
	bash scripts/build-host.sh

run: host
	bash scripts/run.sh

test: host
	bash scripts/test.sh

bench: host
	bash scripts/bench.sh

clean:
	rm -rf build
