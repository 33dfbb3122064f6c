# Tessary: `make run` builds and opens the app, `make serve` runs the service
# locally, `make dev` runs the front end with hot reload in a development
# build of the desktop program, `make test` runs every test.
.PHONY: all setup web host server serve run dev test bench faults clean

all: host

setup:
	@bash scripts/setup.sh

web: setup
	npm run build

host: web
	bash scripts/build-host.sh

server: setup
	bash scripts/build-server.sh

serve: web server
	bash scripts/serve.sh

run: host
	bash scripts/run.sh

dev: host
	bash scripts/dev.sh

test: host server
	bash scripts/test.sh

bench: host server
	bash scripts/bench.sh

# Many kills of the real program during saves (also part of `make bench`).
faults: host
	bash bench/fault-kills.sh

clean:
	rm -rf build
