"""Where fleet work runs: a client the caller gives or names, the client in use, or else a local
cluster of one worker process per core. Dask schedules, ships and retries the work."""

import logging
import os
from typing import Any

import distributed

_clients_by_address: dict[str, distributed.Client] = {}


def start_local_client() -> distributed.Client:
    # Worker processes, not threads: reading and grouping hold the GIL for part of their time.
    cluster = distributed.LocalCluster(n_workers=os.cpu_count() or 1, threads_per_worker=1,
                                       processes=True, dashboard_address=":0",
                                       silence_logs=logging.ERROR)
    return distributed.Client(cluster)


def client_for(scheduler: Any = None) -> distributed.Client:
    """The client for `scheduler`: a distributed.Client as it is, an address ("tcp://host:8786")
    connected to once per process, or None for the client in use (started locally if none)."""
    if isinstance(scheduler, distributed.Client):
        return scheduler
    if scheduler is not None:
        address = str(scheduler)
        client = _clients_by_address.get(address)
        if client is None or client.status != "running":
            client = _clients_by_address[address] = distributed.Client(address)
        return client
    try:
        return distributed.default_client()
    except ValueError:
        return start_local_client()


def compute(work: Any, scheduler: Any = None, show_progress: bool = False) -> Any:
    """The value of a dask collection or delayed object (or a list of them), computed on `scheduler`'s cluster; with
    `show_progress`, under Dask's text progress bar."""
    client = client_for(scheduler)
    futures = client.compute(work)
    if show_progress:
        distributed.progress(futures)
    return client.gather(futures)
