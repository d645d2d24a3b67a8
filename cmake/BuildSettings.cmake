# Everything that distinguishes one build from another is fixed here, at configure time.
# Nothing is read from the process environment or a file when the app runs.

set(VORLIX_BUILD_FLAVOR "" CACHE STRING "Build flavour name: empty (prod), prod, qa or dev")
set(VORLIX_BUILD_ENVIRONMENT "prod" CACHE STRING "Environment name used when no flavour name is set")
set(VORLIX_ANDROID_DISTRIBUTION_CHANNEL "" CACHE STRING "ANDROID_DISTRIBUTION_CHANNEL build value")
set(VORLIX_APP_VERBOSE_LOGGING "" CACHE STRING "APP_VERBOSE_LOGGING build value")

set(VORLIX_APP_VERSION "1.3.0" CACHE STRING "Installed version")
set(VORLIX_APP_BUILD_NUMBER "28" CACHE STRING "Installed build number")
set(VORLIX_PACKAGE_NAME "ai.vorlix.app" CACHE STRING "Package name of the installed product")

# Hosts and public client keys of each flavour.
set(VORLIX_PROD_API_BASE_URL "https://api.vorlix.ai" CACHE STRING "")
set(VORLIX_PROD_SUPABASE_URL "https://auth.vorlix.ai" CACHE STRING "")
set(VORLIX_PROD_SUPABASE_ANON_KEY
  "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJpc3MiOiJzdXBhYmFzZSIsInJlZiI6InZvcmxpeHByb2R4eHh4eHh4eHh4Iiwicm9sZSI6ImFub24iLCJpYXQiOjE3MDAwMDAwMDAsImV4cCI6MjAwMDAwMDAwMH0.ipTT7OJM6XuKOVzBMGuPkIxzAg6m5MyzxiZXODuBnX0"
  CACHE STRING "")
set(VORLIX_PROD_VERSION_MANAGER_URL "https://versions.vorlix.ai" CACHE STRING "")

set(VORLIX_DEV_API_BASE_URL "https://api.dev.vorlix.ai" CACHE STRING "Shared by qa and dev")
set(VORLIX_DEV_SUPABASE_URL "https://auth.dev.vorlix.ai" CACHE STRING "Shared by qa and dev")
set(VORLIX_DEV_SUPABASE_ANON_KEY "sb_publishable_Vx7kQ2mN9pR4tW8yB3cF6hJ1lZ5sD0g" CACHE STRING "Shared by qa and dev")
set(VORLIX_DEV_VERSION_MANAGER_URL "https://versions.dev.vorlix.ai" CACHE STRING "Shared by qa and dev")

# A local build may point the dev flavour at a stand-in on this machine. These still pass
# through the same validation as the shipped maps, so a bad override fails at start.
set(VORLIX_DEV_OVERRIDE_API_BASE_URL "" CACHE STRING "Replaces the dev flavour's API host")
set(VORLIX_DEV_OVERRIDE_SUPABASE_URL "" CACHE STRING "Replaces the dev flavour's hosted-auth host")
set(VORLIX_DEV_OVERRIDE_VERSION_MANAGER_URL "" CACHE STRING "Replaces the dev flavour's version-manager host")
